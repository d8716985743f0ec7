/*
 * Writes instants as ISO 8601 text in UTC, to the second, and reads them back. The reader takes
 * more than the writer produces: a date alone means its midnight, and the seconds and the final Z
 * may be left out.
 */
#include "sorveglianza/lavori/tempo_iso.hpp"

#include <cstdio>

namespace zorarezo::sorveglianza {

using namespace std::chrono;

std::string testoISO(istante t) {
    // Rounding down rather than towards zero keeps the time of day from being negative before
    // 1970.
    const auto giorno = floor<days>(t);
    const year_month_day g(giorno);
    const hh_mm_ss o(t - giorno);
    char testo[32];
    std::snprintf(testo, sizeof testo, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(g.year()),
                  static_cast<unsigned>(g.month()), static_cast<unsigned>(g.day()),
                  static_cast<int>(o.hours().count()), static_cast<int>(o.minutes().count()),
                  static_cast<int>(o.seconds().count()));
    return testo;
}

std::optional<istante> leggiISO(std::string_view t) {
    // Digits only: a sign would read "T-1:30" as an hour before midnight.
    const auto numero = [&](std::size_t da, std::size_t n) -> std::optional<int> {
        if (t.size() < da + n) return std::nullopt;
        int v = 0;
        for (const char c : t.substr(da, n)) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const auto a = numero(0, 4);
    const auto m = numero(5, 2);
    const auto g = numero(8, 2);
    // The day having been read proves at least ten characters, which the indexing here and the
    // substr(10) below rely on.
    if (!a || !m || !g || t[4] != '-' || t[7] != '-') return std::nullopt;
    const year_month_day data{year(*a), month(static_cast<unsigned>(*m)),
                              day(static_cast<unsigned>(*g))};
    if (!data.ok()) return std::nullopt;
    const istante r{sys_days(data)};
    std::string_view ora = t.substr(10);
    if (ora.empty()) return r;
    if (ora.back() == 'Z') ora.remove_suffix(1);
    // Six characters are "T10:30", nine are "T10:30:15"; a Z straight after the date leaves none
    // and is refused.
    if (ora.size() != 6 && ora.size() != 9) return std::nullopt;
    if (ora[0] != 'T' || ora[3] != ':' || (ora.size() == 9 && ora[6] != ':')) return std::nullopt;
    // These positions count from the start of t, not of ora.
    const auto h = numero(11, 2);
    const auto mi = numero(14, 2);
    const auto s = ora.size() == 9 ? numero(17, 2) : std::optional<int>(0);
    // A leap second's 60 is let through, and the sum carries it: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    return r + hours(*h) + minutes(*mi) + seconds(*s);
}

}  // namespace zorarezo::sorveglianza
