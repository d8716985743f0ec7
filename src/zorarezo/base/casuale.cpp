/*
 * Fills a buffer with random bytes, from getrandom on Linux and from std::random_device for
 * whatever is still missing.
 */
#include "zorarezo/base/casuale.hpp"

#include <algorithm>
#include <cstring>
#include <random>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace zorarezo {

void riempiCasuale(std::span<std::uint8_t> buffer) {
#if defined(__linux__)
    while (!buffer.empty()) {
        const ssize_t n = ::getrandom(buffer.data(), buffer.size(), 0);
        if (n <= 0) break;  // interrupted or unavailable: the portable source takes over
        // A call may return fewer bytes than asked, so the loop goes on with the rest.
        buffer = buffer.subspan(static_cast<std::size_t>(n));
    }
#endif
    if (buffer.empty()) return;
    std::random_device sorgente;
    for (std::size_t i = 0; i < buffer.size(); i += sizeof(unsigned)) {
        const unsigned v = sorgente();
        // The last word is cut to fit: 6 bytes take 4, then 2.
        std::memcpy(buffer.data() + i, &v, std::min(sizeof v, buffer.size() - i));
    }
}

}  // namespace zorarezo
