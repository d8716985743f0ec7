#pragma once

#include <cstdint>
#include <span>

namespace zorarezo {

// Fills the buffer from the system's cryptographically secure random source, in as few
// calls as the system allows.
void riempiCasuale(std::span<std::uint8_t> buffer);

}  // namespace zorarezo
