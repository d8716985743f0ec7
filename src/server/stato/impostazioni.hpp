// What the server runs with: every cap and time limit an operator may change, with defaults
// that make a bare start a working local demo. The sessions read these; the command line
// that fills them is the service's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/decisioni/decisione_udp.hpp"
#include "server/decisioni/reti_ammesse.hpp"
#include "server/stato/registro.hpp"

namespace zorarezo::server {

using namespace std::chrono_literals;

// Where the metrics endpoint listens; it has no default: metrics are off unless asked for.
struct puntoMetriche {
    std::string indirizzo;
    std::uint16_t porta = 0;
};

struct opzioniServer {
    std::string ascolto;  // empty: every interface, IPv6 and IPv4 together
    std::uint16_t portaHTTP = 8080;
    std::optional<std::uint16_t> portaHTTPS;          // HTTPS only when asked for
    std::optional<std::uint16_t> portaGrezza = 8081;  // nullopt: raw channel off
    std::string certificato;                          // PEM; both empty: self-signed
    std::string chiave;
    std::string certificatoUscita;  // where the self-signed certificate is written, if set
    std::string nome;               // empty: the host name
    // The names the server is reached by; when given, a request for another name (not an
    // IP literal) gets no UDP token.
    std::vector<std::string> nomiOspite;

    std::chrono::milliseconds durataMassima = 60s;
    double udpMassimoMbit = 1000;
    int sessioniMassime = 512;
    // One client run holds at most 32 streams, info and ping, and under load a latency
    // probe with a few short connections beside it: about 40 places at once.
    int sessioniPerIndirizzo = 48;
    std::size_t intestazioneMassima = 8192;
    std::chrono::milliseconds attesaInattiva = 15s;  // header read and keep-alive idle
    // A kept-alive connection between requests: it holds no test, so it is let go sooner,
    // and at once when its place is wanted.
    std::chrono::milliseconds attesaRiposo = 5s;
    // Far below any real line: a transfer under it is only holding a place.
    std::uint64_t ritmoMinimoBit = 8000;  // 0: no floor
    std::chrono::milliseconds finestraRitmo = 5s;
    // An IPv6 host owns a whole prefix: the per-address caps count the prefix.
    unsigned prefissoIPv6 = 64;
    std::chrono::milliseconds finestraStretta = 60s;   // how long a TCP handshake vouches for UDP
    std::chrono::milliseconds attesaDrenaggio = 10s;   // after the closing count
    std::chrono::milliseconds grazia = 1s;             // extra sending after a raw download
    std::chrono::milliseconds scadenzaMittenti = 30s;  // idle UDP sender state is dropped
    std::size_t mittentiMassimi = 4096;
    std::string fileSegreto;                   // empty: a random token secret made at start
    bool scaricamentoSenzaGettone = false;     // the handshake rule alone admits a UDP download
    double risposteAlSecondo = 100;            // UDP echo and count replies per address
    unsigned fili = 0;                         // 0: one per core
    bool paginaWeb = true;                     // the browser page at / and /web/
    std::optional<puntoMetriche> metriche;     // nullopt: no metrics endpoint
    std::vector<reteAmmessa> metricheAmmesse;  // empty: any address may scrape
    formatoLog formato = formatoLog::testo;
    livelloLog livello = livelloLog::info;
    std::chrono::milliseconds drenaggioArresto = 10s;  // on SIGTERM: time left to tests
    // The fleet list as served at /retemetro/servers, read and checked at start; empty
    // when this server names no fleet.
    std::string flotta;
};

inline limitiUDP limitiDa(const opzioniServer& o) {
    return {static_cast<std::uint64_t>(o.udpMassimoMbit * 1e6), o.durataMassima};
}

}  // namespace zorarezo::server
