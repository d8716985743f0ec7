// The wall clock as Unix nanoseconds: the time base of the raw protocol's timestamps, on
// both ends.
#pragma once

#include <chrono>
#include <cstdint>

namespace protocollo {

inline std::int64_t unixNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace protocollo
