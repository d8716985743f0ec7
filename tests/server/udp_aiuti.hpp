// Datagrams of the raw channel as the client sends them: 1400 bytes, the packet in front.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace prova {

inline std::vector<std::uint8_t> datagramma(
    const protocollo::Pacchetto& p, std::size_t lunghezza = protocollo::LunghezzaDatagramma) {
    std::vector<std::uint8_t> b(lunghezza);
    p.Scrivi(b);
    return b;
}

inline std::vector<std::uint8_t> richiestaGiu(std::uint64_t bitAlSecondo,
                                              std::chrono::milliseconds durata) {
    protocollo::Pacchetto p;
    p.Tipo = protocollo::TipoGiu;
    p.Banda = bitAlSecondo;
    p.Periodo = durata;
    return datagramma(p);
}

// What the client's reachability probe does before any UDP test: one TCP connection,
// closed at once. The pause lets the server accept it first; the client has its echo
// probes in between.
inline void strettaDiMano(int porta) {
    connettiTCP(porta);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct arrivo {
    std::uint64_t sequenza;
    std::int64_t istante;
    std::size_t lunghezza;
    std::chrono::steady_clock::time_point quando;
};

// Every datagram until none has come for `silenzio`.
inline std::vector<arrivo> raccogli(const descrittore& s, std::chrono::milliseconds silenzio) {
    std::vector<arrivo> r;
    while (auto d = riceviUDP(s, silenzio)) {
        if (const auto p = protocollo::Leggi(*d)) {
            r.push_back({p->Sequenza, p->Istante, d->size(), std::chrono::steady_clock::now()});
        }
    }
    return r;
}

}  // namespace prova
