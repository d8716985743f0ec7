/*
 * Builds IPv4 UDP datagrams by hand so that the source address is a parameter. apriFalsario opens
 * the raw socket, and inviaFalso lays out both headers and the payload in one buffer and sends it
 * through that socket, so a valid descriptor has to come first.
 */
#include "falso.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace prova {

descrittore apriFalsario() {
    descrittore s(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
    if (!s.valido()) {
        return s;
    }
    const int si = 1;
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_HDRINCL, &si, sizeof si) != 0) {
        return descrittore();
    }
    return s;
}

bool inviaFalso(const descrittore& grezzo, const std::string& da, int portaDa, int portaVerso,
                std::span<const std::uint8_t> dati) {
    std::vector<std::uint8_t> pacchetto(sizeof(iphdr) + sizeof(udphdr) + dati.size());
    iphdr ip{};
    ip.version = 4;
    // Counted in 32-bit words: 5 x 4 = 20 bytes, a header without options.
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<std::uint16_t>(pacchetto.size()));
    ::inet_pton(AF_INET, da.c_str(), &ip.saddr);
    ::inet_pton(AF_INET, "127.0.0.1", &ip.daddr);
    // The kernel fills in the IP checksum; a zero UDP checksum means "none" over IPv4.
    udphdr udp{};
    udp.source = htons(static_cast<std::uint16_t>(portaDa));
    udp.dest = htons(static_cast<std::uint16_t>(portaVerso));
    // Covers the UDP header and payload but not the IP header: 100 bytes of data give 108 here and
    // 128 in tot_len.
    udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + dati.size()));
    std::memcpy(pacchetto.data(), &ip, sizeof ip);
    std::memcpy(pacchetto.data() + sizeof ip, &udp, sizeof udp);
    std::memcpy(pacchetto.data() + sizeof ip + sizeof udp, dati.data(), dati.size());
    // No port is set here, as the destination port travels in the UDP header built above.
    sockaddr_in verso{};
    verso.sin_family = AF_INET;
    verso.sin_addr.s_addr = ip.daddr;
    return ::sendto(grezzo.fd(), pacchetto.data(), pacchetto.size(), 0,
                    reinterpret_cast<const sockaddr*>(&verso),
                    sizeof verso) == static_cast<ssize_t>(pacchetto.size());
}

}  // namespace prova
