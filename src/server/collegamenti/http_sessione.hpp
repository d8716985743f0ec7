// HTTP/1.1 sessions with keep-alive, over plain TCP or TLS: info, ping, download and
// upload under /retemetro/.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "comune/sessioni.hpp"
#include "server/collegamenti/risorse.hpp"

namespace zorarezo::server {

// The socket must be bound to a strand of its own. With `rifiuto` the connection is a
// refused one: its one request is answered 429, and `posto` is a place among refusals.
void avviaHTTP(boost::asio::ip::tcp::socket socket, permesso posto, ambienteHTTP r,
               std::optional<motivoRifiuto> rifiuto = std::nullopt);
void avviaHTTPS(boost::asio::ip::tcp::socket socket, permesso posto, ambienteHTTP r,
                boost::asio::ssl::context& tls,
                std::optional<motivoRifiuto> rifiuto = std::nullopt);

}  // namespace zorarezo::server
