// A cron expression of any content, and when it next runs from a fixed instant: reading
// must never crash, and a schedule found must lie after that instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorveglianza/lavori/pianificazione.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace zorarezo::sorveglianza;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto letto = leggiCron(testo);
    const auto* e = std::get_if<espressioneCron>(&letto);
    if (e == nullptr) return 0;
    const auto riletto = leggiCron(e->testo);
    const auto* r = std::get_if<espressioneCron>(&riletto);
    if (r == nullptr || *r != *e) std::abort();
    const istante ora{std::chrono::seconds(1'800'000'000)};
    const auto t = prossimo(*e, ora, std::nullopt, [] { return 0.5; });
    if (t && *t <= ora) std::abort();
    return 0;
}
