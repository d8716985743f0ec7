// What the server keeps for its sessions: options, caps, counters and shared buffers. The
// server owns one and hands each kind of session only its share of it, as a view of
// references into that one; it outlives every session and every view.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comune/sessioni.hpp"
#include "server/decisioni/gettoni.hpp"
#include "server/decisioni/ritmo.hpp"
#include "server/decisioni/strette.hpp"
#include "server/stato/arresto.hpp"
#include "server/stato/impostazioni.hpp"
#include "server/stato/metriche.hpp"
#include "server/stato/registro.hpp"
#include "server/stato/resoconto.hpp"

namespace zorarezo::server {

inline constexpr std::size_t MiB = 1 << 20;

// Refusals are answered (429, or a close on the raw port) from a pool of their own, so
// answering a flood cannot cost more than a few connections; beyond it a refused
// connection is closed at once, as before.
inline constexpr std::size_t RifiutiMassimi = 16;
inline constexpr std::size_t RifiutiPerIndirizzo = 2;

// A raw TCP stream's share, and the part of an HTTP session's that is about transfers.
struct ambienteTCP {
    const opzioniServer& opzioni;
    arresto& stop;
    resoconto& esiti;
    // Every download sends from this one read-only block of zeros.
    const std::vector<std::uint8_t>& zeri;

    // What a transfer must keep doing to keep its place.
    regoleRitmo ritmo() const {
        return {opzioni.ritmoMinimoBit, opzioni.finestraRitmo, opzioni.attesaInattiva};
    }
};

// An HTTP session's share: its transfers', and what the information response tells.
struct ambienteHTTP : ambienteTCP {
    const std::string& nodo;
    std::uint16_t portaGrezza;
    const gettoni& chiavi;
    const sessioni& limiti;  // how full the server is
};

// The raw port's UDP service's share.
struct ambienteUDP {
    const opzioniServer& opzioni;
    arresto& stop;
    resoconto& esiti;
    metriche& contatori;  // datagrams dropped, by reason
    const gettoni& chiavi;
    strette& recenti;
    sessioni& limiti;
    sessioni& scaricamentiUDP;
};

// The metrics endpoint's share: it only reads.
struct ambienteMetriche {
    const opzioniServer& opzioni;
    const metriche& contatori;
    const registro& log;
    std::chrono::system_clock::time_point avvio;
};

struct risorse {
    risorse(const opzioniServer& o, const registro& r, std::string nodoScelto)
        : opzioni(o),
          log(r),
          esiti(r, contatori, stop),
          nodo(std::move(nodoScelto)),
          limiti(static_cast<std::size_t>(o.sessioniMassime),
                 static_cast<std::size_t>(o.sessioniPerIndirizzo), o.prefissoIPv6),
          // One UDP download per address at a time, however many sessions it may have.
          scaricamentiUDP(static_cast<std::size_t>(o.sessioniMassime), 1, o.prefissoIPv6),
          rifiuti(RifiutiMassimi, RifiutiPerIndirizzo, o.prefissoIPv6),
          recenti(o.finestraStretta, 65536),
          chiavi(o.fileSegreto.empty() ? gettoni::casuali() : gettoni::daFile(o.fileSegreto)),
          zeri(MiB, 0) {}

    const opzioniServer& opzioni;
    const registro& log;
    const std::chrono::system_clock::time_point avvio = std::chrono::system_clock::now();
    metriche contatori;
    arresto stop;
    resoconto esiti;
    const std::string nodo;
    std::uint16_t portaGrezza = 0;  // as bound; 0 when the raw channel is off
    sessioni limiti;
    sessioni scaricamentiUDP;
    sessioni rifiuti;
    strette recenti;
    // Issues the tokens of the information response and checks them on the UDP port.
    const gettoni chiavi;
    std::optional<boost::asio::ssl::context> tls;
    const std::vector<std::uint8_t> zeri;

    ambienteTCP perTCP() { return {opzioni, stop, esiti, zeri}; }
    // Once the raw port is bound: the view keeps its number.
    ambienteHTTP perHTTP() { return {perTCP(), nodo, portaGrezza, chiavi, limiti}; }
    ambienteUDP perUDP() {
        return {opzioni, stop, esiti, contatori, chiavi, recenti, limiti, scaricamentiUDP};
    }
    ambienteMetriche perMetriche() const { return {opzioni, contatori, log, avvio}; }
};

}  // namespace zorarezo::server
