// The kernel's own header: the C library's copy of tcp_info stops short of the byte
// counters. It clashes with that copy, so nothing else is included here.
#include "server/collegamenti/movimento.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zorarezo::server {

std::uint64_t byteMossi(int descrittore) {
    tcp_info info{};
    socklen_t lunghezza = sizeof info;
    if (::getsockopt(descrittore, IPPROTO_TCP, TCP_INFO, &info, &lunghezza) != 0) {
        return 0;
    }
    return info.tcpi_bytes_acked + info.tcpi_bytes_received;
}

}  // namespace zorarezo::server
