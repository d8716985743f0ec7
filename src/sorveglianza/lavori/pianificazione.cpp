/*
 * Works out when the next test starts. prossimo chooses by the kind of plan: a periodic one is
 * arithmetic on UTC seconds, a cron one a search through local days, hours and minutes. Nothing is
 * stored between calls, but each periodic call makes a new draw, so asking twice can give two
 * times within the same period.
 */
#include "sorveglianza/lavori/pianificazione.hpp"

#include <algorithm>
#include <ctime>

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante inizioPeriodo(istante t, seconds periodo) {
    const auto n = t.time_since_epoch().count();
    const auto p = periodo.count();
    // The remainder of a negative number is negative in C++, so p is added to round down before
    // 1970 too: -10 with a period of 3600 gives 3590, and the start is -3600. The period must not
    // be zero.
    const auto resto = ((n % p) + p) % p;
    return istante(seconds(n - resto));
}

istante prossimoPeriodico(const periodico& p, istante ora, std::optional<istante> ultimo,
                          const sorgenteCasuale& caso) {
    // The offset stays shorter than the period, so a test cannot slip into the next one: a period
    // of 60 s with a scarto of 90 uses 59.
    const auto scarto = std::min(p.scarto, p.periodo - seconds(1));
    const auto tiro = std::clamp(caso(), 0.0, 1.0);
    // Scaling by scarto + 1 and cutting the fraction gives each second from 0 to scarto an equal
    // share. With 360, a draw of 0.5 gives 180; a draw of 1 gives 361, which the min below brings
    // back to 360.
    const auto offset = seconds(static_cast<std::int64_t>(
        tiro * static_cast<double>(std::max<std::int64_t>(scarto.count() + 1, 1))));
    const auto adesso = inizioPeriodo(ora, p.periodo);
    if (ultimo && *ultimo >= adesso) return adesso + p.periodo + std::min(offset, scarto);
    // Hourly at 10:20 with an offset of 5 minutes: a last test at 09:03 means now, as 10:05 has
    // passed, while one at 10:04 has used this period and means 11:05.
    return std::max(ora, adesso + std::min(offset, scarto));
}

// The instant of a local wall-clock minute, the earlier one when it occurs twice, nullopt
// when it does not occur at all.
std::optional<istante> istanteLocale(const year_month_day& g, int ora, int minuto) {
    std::optional<std::time_t> migliore;
    // In an hour that occurs twice, summer and standard time each give one of the two instants.
    for (const int estate : {1, 0}) {
        std::tm t{};
        t.tm_year = static_cast<int>(g.year()) - 1900;
        t.tm_mon = static_cast<int>(static_cast<unsigned>(g.month())) - 1;
        t.tm_mday = static_cast<int>(static_cast<unsigned>(g.day()));
        t.tm_hour = ora;
        t.tm_min = minuto;
        t.tm_isdst = estate;
        const std::time_t s = std::mktime(&t);
        if (s == static_cast<std::time_t>(-1)) continue;
        // mktime moves a time that does not exist, or a wrong summer flag, to another hour instead
        // of failing; converting back and comparing exposes the shift.
        std::tm indietro{};
        localtime_r(&s, &indietro);
        if (indietro.tm_hour != ora || indietro.tm_min != minuto ||
            indietro.tm_mday != static_cast<int>(static_cast<unsigned>(g.day()))) {
            continue;
        }
        if (!migliore || s < *migliore) migliore = s;
    }
    if (!migliore) return std::nullopt;
    return istante(seconds(*migliore));
}

std::optional<istante> prossimoCron(const espressioneCron& e, istante ora,
                                    std::optional<istante> ultimo) {
    // Strictly after the later of the two, on a whole minute.
    const istante dopo = std::max(ora, ultimo.value_or(ora));
    // Both 12:00:00 and 12:00:30 give 12:01, so the minute of the last test is not chosen again.
    const istante soglia = floor<minutes>(dopo) + minutes(1);
    const std::time_t s = system_clock::to_time_t(system_clock::time_point(dopo));
    std::tm oggi{};
    localtime_r(&s, &oggi);
    // Matching minutes are searched from the local date of that instant on.
    const sys_days primo = sys_days(year_month_day(year(oggi.tm_year + 1900),
                                                   month(static_cast<unsigned>(oggi.tm_mon + 1)),
                                                   day(static_cast<unsigned>(oggi.tm_mday))));
    for (int d = 0; d <= 5 * 366; ++d) {
        const sys_days giorno = primo + days(d);
        const year_month_day g(giorno);
        const weekday w(giorno);
        if (!giornoAmmesso(e, static_cast<int>(static_cast<unsigned>(g.month())),
                           static_cast<int>(static_cast<unsigned>(g.day())),
                           static_cast<int>(w.c_encoding()))) {
            continue;
        }
        for (int h = 0; h < 24; ++h) {
            if (!e.ore[static_cast<std::size_t>(h)]) continue;
            for (int m = 0; m < 60; ++m) {
                if (!e.minuti[static_cast<std::size_t>(m)]) continue;
                const auto t = istanteLocale(g, h, m);
                // Candidates come in rising order, so the first to fit is the earliest. For a
                // minute that occurs twice only its first instant is tried, so once that has
                // passed the second does not run.
                if (t && *t >= soglia) return t;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<istante> prossimo(const piano& p, istante ora, std::optional<istante> ultimo,
                                const sorgenteCasuale& caso) {
    if (const auto* q = std::get_if<periodico>(&p)) return prossimoPeriodico(*q, ora, ultimo, caso);
    return prossimoCron(std::get<espressioneCron>(p), ora, ultimo);
}

}  // namespace zorarezo::sorveglianza
