// How a connection ends when the server gives up on a peer that does not read: a reset,
// so the kernel drops what is still queued instead of holding it in FIN-WAIT-1 while it
// waits for a window that never opens.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

namespace zorarezo::server {

// Bytes the kernel holds for the peer and has not sent yet: more than nothing when the
// peer's window is closed, that is when it does not read. Bytes in flight do not count.
std::size_t inCoda(boost::asio::ip::tcp::socket& socket);

// Chooses how the next close of the socket ends the connection: abortive (a reset, the
// queue dropped) or orderly (the queue is delivered, then a FIN). The close itself may
// come from a timer the session does not control.
void congedoBrusco(boost::asio::ip::tcp::socket& socket, bool brusco);

}  // namespace zorarezo::server
