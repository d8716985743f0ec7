/*
 * Reduces latency samples to minimum, mean, 95th percentile and jitter. The first three come from
 * a sorted copy, while the jitter walks the caller's span in measured order, since it feeds on
 * differences between neighbours.
 */
#include "zorarezo/misure/misure.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocollo/protocollo.hpp"
#include "zorarezo/base/statistiche.hpp"

namespace zorarezo {
namespace {

// Differences are truncated to whole nanoseconds, not rounded: 10.0 then 10.001 ms gives
// 999 ns because the product is 999.99999...
double jitterMs(std::span<const double> campioni) {
    double j = 0;
    // Fewer than two samples leave the jitter at 0.
    for (std::size_t i = 1; i < campioni.size(); ++i) {
        const double prodotto = (campioni[i] - campioni[i - 1]) * 1'000'000.0;
        j = protocollo::AggiornaJitter(j, static_cast<std::int64_t>(prodotto));
    }
    return j / 1'000'000.0;
}

}  // namespace

statistiche statisticheLatenza(std::span<const double> campioni) {
    const std::size_t n = campioni.size();
    // Past this point front() has an element and the mean never divides by zero.
    if (n == 0) return {};
    std::vector<double> ordinati(campioni.begin(), campioni.end());
    std::sort(ordinati.begin(), ordinati.end());
    double somma = 0;
    for (double c : ordinati) somma += c;
    return {ordinati.front(), somma / static_cast<double>(n), percentile(ordinati, 0.95),
            jitterMs(campioni)};
}

}  // namespace zorarezo
