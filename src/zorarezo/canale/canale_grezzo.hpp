// The raw channel of a run: where its TCP streams and UDP datagrams go, and the token the
// server handed over for the datagrams. One value, so the two cannot part on the way.
#pragma once

#include <string>

namespace zorarezo {

struct canaleGrezzo {
    // "address:port" as connected to: the address the information request reached, so
    // that every channel of a run meets the same host. Empty when the run does not use it.
    std::string indirizzo;
    // Carried in the zero padding of every datagram; empty when the server gave none,
    // and the padding then stays all zeros.
    std::string gettone;

    bool usato() const { return !indirizzo.empty(); }
};

}  // namespace zorarezo
