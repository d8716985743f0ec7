// The kernel's tables of sockets, read from outside the programs under test: how many of a
// server's sockets are in a given state or have bytes queued, whatever the server reports.
#pragma once

#include <set>
#include <string_view>

namespace prova {

// Sockets whose local port is one of `porte` and whose state has the kernel's two-digit
// hexadecimal code `stato` ("01" established, "04" FIN-WAIT-1), over IPv4 and IPv6.
int preseInStato(const std::set<int>& porte, std::string_view stato);

// Established sockets whose local port is one of `porte` with bytes in their send queue:
// written by the program, not yet taken by the peer.
int preseConCoda(const std::set<int>& porte);

// The bytes waiting to be read by the UDP sockets bound to local port `porta`.
long byteDaLeggereUDP(int porta);

}  // namespace prova
