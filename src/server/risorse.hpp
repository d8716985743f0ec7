// What every session needs from the server: its options, caps and shared buffers. The
// server owns one and hands it to sessions by reference; it outlives all of them.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/gettoni.hpp"
#include "server/opzioni_server.hpp"
#include "server/registro.hpp"
#include "server/sessioni.hpp"
#include "server/strette.hpp"

namespace zorarezo::server {

inline constexpr std::size_t MiB = 1 << 20;

struct risorse {
    risorse(const opzioniServer& o, const registro& r, std::string nodoScelto)
        : opzioni(o),
          log(r),
          nodo(std::move(nodoScelto)),
          limiti(static_cast<std::size_t>(o.sessioniMassime),
                 static_cast<std::size_t>(o.sessioniPerIndirizzo)),
          // One UDP download per address at a time, however many sessions it may have.
          scaricamentiUDP(static_cast<std::size_t>(o.sessioniMassime), 1),
          recenti(o.finestraStretta, 65536),
          chiavi(o.fileSegreto.empty() ? gettoni::casuali() : gettoni::daFile(o.fileSegreto)),
          zeri(MiB, 0) {}

    const opzioniServer& opzioni;
    const registro& log;
    const std::string nodo;
    std::uint16_t portaGrezza = 0;  // as bound; 0 when the raw channel is off
    sessioni limiti;
    sessioni scaricamentiUDP;
    strette recenti;
    // Issues the tokens of the information response and checks them on the UDP port.
    const gettoni chiavi;
    std::optional<boost::asio::ssl::context> tls;

    // Every download sends from this one read-only block of zeros.
    const std::vector<std::uint8_t> zeri;
};

}  // namespace zorarezo::server
