// Datagrams of the raw channel as the client sends them: 1400 bytes, the packet in front.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace prova {

// With a token, it travels in the padding as our client puts it there.
inline std::vector<std::uint8_t> datagramma(const protocollo::Pacchetto& p,
                                            std::size_t lunghezza = protocollo::LunghezzaDatagramma,
                                            const std::string& gettone = "") {
    std::vector<std::uint8_t> b(lunghezza);
    p.Scrivi(b);
    if (!gettone.empty()) {
        protocollo::ScriviGettone(b, gettone);
    }
    return b;
}

inline std::vector<std::uint8_t> richiestaGiu(std::uint64_t bitAlSecondo,
                                              std::chrono::milliseconds durata,
                                              const std::string& gettone = "") {
    protocollo::Pacchetto p;
    p.Tipo = protocollo::TipoGiu;
    p.Banda = bitAlSecondo;
    p.Periodo = durata;
    return datagramma(p, protocollo::LunghezzaDatagramma, gettone);
}

// The server information as curl gets it from the local address `da`.
inline nlohmann::json informazioni(int portaHTTP, const std::string& da = "127.0.0.1") {
    const auto e = curl(
        {"--interface", da, "http://127.0.0.1:" + std::to_string(portaHTTP) + "/retemetro/info"});
    return nlohmann::json::parse(e.uscita, nullptr, false);
}

// The UDP token the server hands to the local address `da`; empty when it gives none.
inline std::string gettoneDi(int portaHTTP, const std::string& da = "127.0.0.1") {
    const auto j = informazioni(portaHTTP, da);
    return j.is_object() ? j.value("gettone", "") : "";
}

// What the client's reachability probe does before any UDP test: one TCP connection that
// sends nothing. Half-closed here, it is over once the server closes its side, which the
// server does only after it has taken the connection in and noted its address: true then.
[[nodiscard]] inline bool strettaDiMano(int porta) {
    const auto s = connettiTCP(porta, entro(0ms, 5s));
    return s.valido() && ::shutdown(s.fd(), SHUT_WR) == 0 &&
           leggiFinoAllaFine(s).fine == fineLettura::chiusura;
}

// The end of an upload as the client sends it, and the server's count; nullopt when no
// count came back within a second, stretched for slow builds.
inline std::optional<protocollo::Conto> contoFinale(const descrittore& s, int porta,
                                                    const std::string& gettone = "") {
    protocollo::Pacchetto fine;
    fine.Tipo = protocollo::TipoFine;
    inviaUDP(s, porta, datagramma(fine, protocollo::LunghezzaDatagramma, gettone));
    const auto r = riceviUDP(s, entro(0ms, 1s));
    return r ? protocollo::LeggiConto(*r) : std::nullopt;
}

struct arrivo {
    std::uint64_t sequenza;
    std::int64_t istante;
    std::size_t lunghezza;
    std::chrono::steady_clock::time_point quando;
};

// Every datagram until none has come for `silenzio`. A slow build may pause for longer
// between two datagrams of one stream, so the silence that ends it is stretched.
inline std::vector<arrivo> raccogli(const descrittore& s, std::chrono::milliseconds silenzio) {
    std::vector<arrivo> r;
    while (auto d = riceviUDP(s, entro(0ms, silenzio))) {
        if (const auto p = protocollo::Leggi(*d)) {
            r.push_back({p->Sequenza, p->Istante, d->size(), std::chrono::steady_clock::now()});
        }
    }
    return r;
}

}  // namespace prova
