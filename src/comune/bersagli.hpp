// Where a fleet list may send the client. A list is outside input: one served from the
// internet must not aim the client at the cloud's metadata service, at the user's own
// machine or at the local network, which its author could not reach himself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zorarezo {

// An IPv4 address takes the first four bytes; an IPv6 one all sixteen.
struct indirizzoIP {
    std::array<std::uint8_t, 16> byte{};
    bool v4 = false;
};

enum class specieIndirizzo {
    pubblico,
    privato,         // a local network's, carrier-grade NAT's and the like
    locale,          // this machine's own (loopback)
    collegamento,    // link-local: the cloud's metadata services live there
    nonInstradabile  // unspecified, multicast, reserved: never a server's
};

// An IPv6 address carrying an IPv4 one (mapped, or through the well-known NAT64 prefix)
// is of the IPv4 address's kind, so that a list cannot dress one up as the other.
specieIndirizzo specieDi(const indirizzoIP& a);

// Where the list came from: nullopt for a file the user named, else the address of the
// host that served it (the last one, after redirects).
using fonteElenco = std::optional<indirizzoIP>;

// Why the list may not lead to `bersaglio`, or nullopt when it may. Link-local and
// unroutable addresses are refused from any list; the user's own machine only from a file
// or a list the machine served itself; a local network only from a file, the machine
// itself or that kind of network.
std::optional<std::string> bersaglioVietato(const fonteElenco& fonte, const indirizzoIP& bersaglio);

// The usual text form: dotted IPv4, IPv6 with its longest run of zero groups shortened.
std::string testoIndirizzo(const indirizzoIP& a);

}  // namespace zorarezo
