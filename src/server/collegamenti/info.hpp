// The body of the server information: node name, the client's address as we see it and
// the raw port (0 when it is off); then what this server adds, which a client that does
// not know it ignores: the client's UDP token and the server's caps.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/collegamenti/risorse.hpp"

namespace zorarezo::server {

struct estensioniInfo {
    std::string gettone;
    double durataMassimaS = 0;
    double bandaUDPMassimaMbit = 0;
    // How full the server is, so that a client choosing among a fleet can pass it over.
    std::optional<std::size_t> sessioniInUso;
    std::size_t sessioniMassime = 0;
    bool drenaggio = false;
};

std::string corpoInfo(std::string_view nodo, std::string_view tuoIp, std::uint16_t portaGrezza,
                      const std::optional<estensioniInfo>& estensioni = std::nullopt);

// The whole body for the client at `cliente` (unset: one the socket could not tell, shown
// as "?" and given no token); without its token when the request may not carry one away.
std::string corpoInfo(const ambienteHTTP& r, const std::optional<boost::asio::ip::address>& cliente,
                      bool conGettone = true);

}  // namespace zorarezo::server
