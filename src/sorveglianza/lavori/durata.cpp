/*
 * Reads durations written as numbers with a unit letter, and writes them back with a single unit.
 * Reading adds up the pieces, so "1h30m" is 5400 seconds; writing gives "90m" for it, the same
 * length in another form.
 */
#include "sorveglianza/lavori/durata.hpp"

#include <charconv>
#include <cstdint>

namespace zorarezo::sorveglianza {
namespace {

// Bounds each number as well as the running total.
constexpr std::int64_t anno = 366LL * 86400;

std::int64_t unita(char c) {
    switch (c) {
        case 's':
            return 1;
        case 'm':
            return 60;
        case 'h':
            return 3600;
        case 'd':
            return 86400;
        default:
            return 0;
    }
}

}  // namespace

std::optional<std::chrono::seconds> leggiDurata(std::string_view testo) {
    if (testo.empty()) return std::nullopt;
    std::int64_t totale = 0;
    while (!testo.empty()) {
        std::int64_t n = 0;
        const auto [fine, ec] = std::from_chars(testo.data(), testo.data() + testo.size(), n);
        // A number that ends the text has no unit, so "90" is refused; this check must also come
        // before `*fine` is read.
        if (ec != std::errc{} || fine == testo.data() + testo.size() || n < 0 || n > anno) {
            return std::nullopt;
        }
        const std::int64_t u = unita(*fine);
        if (u == 0) return std::nullopt;
        totale += n * u;  // both factors are bounded, so this cannot overflow
        if (totale > anno) return std::nullopt;
        testo.remove_prefix(static_cast<std::size_t>(fine - testo.data()) + 1);
    }
    return std::chrono::seconds(totale);
}

std::string testoDurata(std::chrono::seconds d) {
    const std::int64_t s = d.count();
    // Largest unit first, taken only when it divides exactly: 86400 gives "1d", 90 stays "90s".
    // Zero would divide by all, so it is kept for "0s".
    for (const auto& [u, lettera] : {std::pair{86400LL, 'd'}, {3600LL, 'h'}, {60LL, 'm'}}) {
        if (s != 0 && s % u == 0) return std::to_string(s / u) + lettera;
    }
    return std::to_string(s) + 's';
}

}  // namespace zorarezo::sorveglianza
