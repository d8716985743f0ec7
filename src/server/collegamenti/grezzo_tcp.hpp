// One raw TCP stream: the 16-byte header, then a download sent for the announced
// duration or an upload drained and answered with its 8-byte closing count.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "comune/sessioni.hpp"
#include "server/collegamenti/risorse.hpp"

namespace zorarezo::server {

// The socket must be bound to a strand: the session's timers and its reads and writes
// meet on it.
void avviaGrezzoTCP(boost::asio::ip::tcp::socket socket, permesso posto, ambienteTCP r);

}  // namespace zorarezo::server
