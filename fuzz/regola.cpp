// An alert rule of any content: a rule read must name a figure of the record and hold a
// finite threshold.
#include "sorveglianza/lavori/regola.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorveglianza/lavori/durata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace zorarezo::sorveglianza;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto letto = leggiRegola(testo);
    if (const auto* r = std::get_if<regola>(&letto)) {
        if (cercaColonna(r->chiave) == nullptr || !std::isfinite(r->soglia)) std::abort();
    }
    // The same bytes as a duration: one read back from its text is the same duration.
    if (const auto d = leggiDurata(testo)) {
        if (leggiDurata(testoDurata(*d)) != d) std::abort();
    }
    return 0;
}
