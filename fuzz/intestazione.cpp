// The first bytes of a raw TCP stream, as the server reads them from any client: a valid
// header never yields a negative duration or an unknown direction, and the server's own
// arithmetic on it (clamp to its cap, add to the clock) stays defined.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocollo/protocollo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::vector<std::uint8_t> testa(dati, dati + n);
    const auto letta = protocollo::LeggiIntestazione(testa);
    if (!letta) {
        return 0;
    }
    if (letta->durata.count() < 0 ||
        (letta->direzione != protocollo::Giu && letta->direzione != protocollo::Su)) {
        std::abort();
    }
    const auto durata = std::min<std::chrono::milliseconds>(letta->durata, std::chrono::hours(1));
    const auto fine = std::chrono::steady_clock::now() + durata;
    if (fine < std::chrono::steady_clock::time_point{}) {
        std::abort();
    }
    return 0;
}
