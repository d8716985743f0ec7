/*
 * Reads how much a socket still has unsent and sets whether its close will be abortive or orderly.
 */
#include "server/collegamenti/congedo.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace zorarezo::server {

std::size_t inCoda(boost::asio::ip::tcp::socket& socket) {
    if (!socket.is_open()) {
        return 0;
    }
    int n = 0;
    // A failed query counts as an empty queue.
    if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &n) != 0 || n < 0) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void congedoBrusco(boost::asio::ip::tcp::socket& socket, bool brusco) {
    boost::system::error_code ignorato;
    // Linger on with a zero timeout makes close send a reset.
    socket.set_option(boost::asio::socket_base::linger(brusco, 0), ignorato);
}

}  // namespace zorarezo::server
