/*
 * Turns time spans into millisecond samples and picks percentiles by rank.
 */
#include "zorarezo/base/statistiche.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorarezo {

double millisecondiCampione(std::chrono::nanoseconds trascorso) {
    // The integer division drops the nanoseconds: 1234567 ns becomes 1234, then 1.234 ms.
    return static_cast<double>(trascorso.count() / 1000) / 1000.0;
}

double percentileOrdinati(std::span<const double> ordinati, double p) {
    if (ordinati.empty()) return 0;
    // Four samples at p 0.5 give index 2, the third; p 1 gives 4, clamped to 3 below.
    const double posizione = std::floor(p * static_cast<double>(ordinati.size()));
    const auto k = posizione > 0 ? static_cast<std::size_t>(posizione) : 0;
    return ordinati[std::min(k, ordinati.size() - 1)];
}

double percentile(std::span<const double> campioni, double p) {
    std::vector<double> o(campioni.begin(), campioni.end());
    std::sort(o.begin(), o.end());
    return percentileOrdinati(o, p);
}

}  // namespace zorarezo
