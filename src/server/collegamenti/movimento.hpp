// How many bytes a TCP connection has really moved: what the peer acknowledged of ours
// plus what it sent us, as the kernel counts them. Unlike the bytes an operation hands
// over, this grows while a long write is still pending, and not while a full queue waits
// for a reader that does not read.
#pragma once

#include <cstdint>

namespace zorarezo::server {

// 0 when the kernel cannot tell (not a TCP socket, closed).
std::uint64_t byteMossi(int descrittore);

}  // namespace zorarezo::server
