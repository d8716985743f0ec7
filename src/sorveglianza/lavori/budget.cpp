/*
 * Weighs a test's expected bytes against the month's allowance, and works out what the month has
 * used even while the stored total cannot be read. Spending is recorded and looked up by the
 * month's first second, so both calls need the same key.
 */
#include "sorveglianza/lavori/budget.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace zorarezo::sorveglianza {
namespace {

std::string inGB(std::int64_t byte) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "%.2f GB", static_cast<double>(byte) / 1e9);
    return testo;
}

}  // namespace

decisioneBudget decidiBudget(std::int64_t usatiNelMese, std::int64_t attesi,
                             std::optional<std::int64_t> budget) {
    if (!budget) return {};
    // Both are sums of stored non-negative byte counts; the check is written so that it
    // cannot overflow however large they are.
    if (usatiNelMese <= *budget && attesi <= *budget - usatiNelMese) return {};
    // With 10 GB allowed and 9.5 used, 0.6 more is refused, while exactly 0.5 passes.
    return {false, "monthly budget: " + inGB(usatiNelMese) + " used and about " + inGB(attesi) +
                       " more would pass the " + inGB(*budget) + " allowed"};
}

void memoriaBudget::spesi(std::chrono::sys_seconds inizioMese, std::int64_t byte) {
    spesi_[inizioMese] += byte;
}

std::int64_t memoriaBudget::usati(std::chrono::sys_seconds inizioMese,
                                  std::optional<std::int64_t> archiviati, std::int64_t inCoda) {
    const auto spesiOra = spesi_.contains(inizioMese) ? spesi_.at(inizioMese) : 0;
    if (archiviati) {
        // Own spending is noted beside the reading, so an outage adds only what came later: 5 GB
        // read with 2 spent, then 3 spent, gives 6.
        ultima_ = lettura{inizioMese, *archiviati + inCoda, spesiOra};
        return ultima_->usati;
    }
    if (ultima_ && ultima_->mese == inizioMese) {
        return ultima_->usati + (spesiOra - ultima_->spesiAllora);
    }
    return spesiOra;
}

std::chrono::sys_seconds inizioMese(std::chrono::sys_seconds t) {
    const std::time_t s = t.time_since_epoch().count();
    std::tm l{};
    localtime_r(&s, &l);
    l.tm_mday = 1;
    l.tm_hour = 0;
    l.tm_min = 0;
    l.tm_sec = 0;
    // The first may lie across a clock change from `t`, so mktime must work out daylight saving
    // itself.
    l.tm_isdst = -1;
    return std::chrono::sys_seconds(std::chrono::seconds(std::mktime(&l)));
}

std::optional<std::int64_t> byteDaGB(double gb) {
    // NaN would pass both comparisons, hence the finite check.
    if (!std::isfinite(gb) || gb <= 0 || gb > 1e6) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(gb * 1e9));
}

}  // namespace zorarezo::sorveglianza
