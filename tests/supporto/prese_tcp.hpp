// The kernel's table of TCP sockets, read from outside the programs under test: how many of
// a server's sockets are in a given state, whatever the server itself reports.
#pragma once

#include <set>
#include <string_view>

namespace prova {

// Sockets whose local port is one of `porte` and whose state has the kernel's two-digit
// hexadecimal code `stato` ("01" established, "04" FIN-WAIT-1), over IPv4 and IPv6.
int preseInStato(const std::set<int>& porte, std::string_view stato);

}  // namespace prova
