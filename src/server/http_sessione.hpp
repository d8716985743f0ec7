// HTTP/1.1 sessions with keep-alive, over plain TCP or TLS: info, ping, download and
// upload under /retemetro/.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "server/risorse.hpp"
#include "server/sessioni.hpp"

namespace zorarezo::server {

// The socket must be bound to a strand of its own.
void avviaHTTP(boost::asio::ip::tcp::socket socket, permesso posto, risorse& r);
// Needs r.tls.
void avviaHTTPS(boost::asio::ip::tcp::socket socket, permesso posto, risorse& r);

}  // namespace zorarezo::server
