// Whether TCP had to resend anything on a connection: the one thing that tells a round trip
// stretched by a queue from one stretched by a lost segment and its resend timer.
#pragma once

#include <cstdint>
#include <optional>

#include "zorarezo/canale/rete.hpp"

namespace zorarezo::rete {

// Segments the connection has resent since it was opened, handshake included. nullopt where
// the system does not tell (every system but Linux), or for a handle that is not a TCP
// socket.
std::optional<std::uint32_t> leggiRitrasmissioni(maniglia m);

// The local port of a connected socket, which libcurl still reports for a connection it has
// closed; nullopt where it cannot be read or counters are not read at all.
std::optional<std::uint16_t> portaLocale(maniglia m);

// From the counter before an exchange and after it: true only when both are known and it
// grew. A counter that went down belongs to another connection; an unknown one leaves the
// exchange as it was, so a system that does not tell loses nothing.
bool ritrasmessa(std::optional<std::uint32_t> prima, std::optional<std::uint32_t> dopo);

}  // namespace zorarezo::rete
