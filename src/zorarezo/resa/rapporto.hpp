// The result record of a run and every console text a person reads apart from the live
// progress: banner, node block, latency line, UDP lines and summary. Each text goes to the
// sink in one write, so that it cannot be split by anything written to the other stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorarezo/base/uscita.hpp"
#include "zorarezo/carico/statistiche_carico.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

// A direction that ran and yet measured nothing of the line.
struct direzioneInterrotta {
    direzione d = direzione::giu;
    // Seconds after which the server broke it off; empty when nothing came back from the
    // start (a UDP download without a datagram).
    std::optional<double> dopo;
};

// Filled by the test sequence, written as the summary or as one JSON line. The JSON writer
// keeps this field order.
struct risultato {
    std::string Nodo;
    double Download = 0;    // Mbit/s
    double Upload = 0;      // Mbit/s
    double LatenzaMin = 0;  // ms
    double LatenzaMed = 0;  // ms
    double LatenzaP95 = 0;  // ms
    double Jitter = 0;      // ms
    std::int64_t Flussi = 0;
    std::int64_t Durata = 0;  // seconds per direction
    std::int64_t ByteGiu = 0;
    std::int64_t ByteSu = 0;
    std::string TuoIP;
    std::string Modo;       // "http", "tcp" or "udp"
    double PerditaGiu = 0;  // percent, UDP test only
    double PerditaSu = 0;   // percent, UDP test only
    double JitterUDP = 0;   // ms, download direction of the UDP test only
    std::string Quando;
    std::string Avvertenza;
    // Latency under load, only in a run that asked for it; a direction that was not
    // measured, or had no probe, stays empty.
    std::optional<figureCarico> CaricoGiu;
    std::optional<figureCarico> CaricoSu;
    // Only in a run that chose its server from a fleet list.
    std::string ServerScelto;  // its base URL
    std::int64_t ServerSondati = 0;
    // Only in a run with a direction that was no measurement, in the order they ran.
    std::vector<direzioneInterrotta> Interrotte;
};

std::string_view modoLeggibile(std::string_view modo);

void intestazione(uscita& out, std::string_view server, std::int64_t flussi, std::int64_t secondi);
// The server chosen from a fleet list: its name (or URL), place and probe latency.
void rigaScelta(uscita& out, std::string_view nome, std::string_view luogo, double latenza);
void bloccoNodo(uscita& out, std::string_view nodo, std::string_view indirizzo);
void rigaLatenza(uscita& out, double minima, double media, double p95, double jitter);
void rigaIntestazioneUDP(uscita& out, std::int64_t banda);
void rigaUDP(uscita& out, direzione d, double mbit, double perdita, std::uint64_t disordine,
             double jitter);
void riepilogo(uscita& out, const risultato& r);

// Latency under load: one line after a direction's final line, and the summary's
// responsiveness line (written by riepilogo when the record carries loaded figures).
void rigaCarico(uscita& out, const figureCarico& f);
std::string rigaReattivita(const risultato& r);

// The worse grade of the measured directions, nullopt when none was.
std::optional<voto> votoCarico(const risultato& r);

// Why the run is no measurement of the line, one text per direction broken off; none in a
// run that was measured.
std::vector<std::string> noteInterruzione(const risultato& r);

// The note a throughput run ends with, or "" when none applies. `processori` is the count
// of logical processors, not the number of streams.
std::string avvertenza(const risultato& r, std::int64_t processori);

}  // namespace zorarezo
