/*
 * Reads two facts about an open socket from the kernel, the running count of resent segments and
 * the local port, and compares two such counts taken around an exchange. Off Linux both reads give
 * nullopt, which makes the comparison false.
 */
#include "zorarezo/canale/ritrasmissioni.hpp"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#endif

namespace zorarezo::rete {

#if defined(__linux__)

std::optional<std::uint32_t> leggiRitrasmissioni(maniglia m) {
    tcp_info info{};
    socklen_t l = sizeof info;
    // The cumulative count, not tcpi_retransmits or tcpi_lost: those two fall back to 0
    // once the resent segment is acknowledged, which is before anyone can look.
    if (::getsockopt(m, IPPROTO_TCP, TCP_INFO, &info, &l) != 0 ||
        l < offsetof(tcp_info, tcpi_total_retrans) + sizeof info.tcpi_total_retrans) {
        // The kernel sets l to the bytes it filled in; if they end before the counter, the zero
        // from info{} would pass for a real count.
        return std::nullopt;
    }
    return info.tcpi_total_retrans;
}

std::optional<std::uint16_t> portaLocale(maniglia m) {
    sockaddr_storage a{};
    socklen_t l = sizeof a;
    if (::getsockname(m, reinterpret_cast<sockaddr*>(&a), &l) != 0) return std::nullopt;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    }
    return std::nullopt;
}

#else

std::optional<std::uint32_t> leggiRitrasmissioni(maniglia) {
    return std::nullopt;
}

std::optional<std::uint16_t> portaLocale(maniglia) {
    return std::nullopt;
}

#endif

bool ritrasmessa(std::optional<std::uint32_t> prima, std::optional<std::uint32_t> dopo) {
    // Counts 2 then 3 give true; 2 then 2, or 2 then 0, give false.
    return prima && dopo && *dopo > *prima;
}

}  // namespace zorarezo::rete
