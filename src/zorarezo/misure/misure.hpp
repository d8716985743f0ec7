// Latency samples reduced to the four figures of the report.
#pragma once

#include <span>

namespace zorarezo {

struct statistiche {
    double minimo = 0;
    double media = 0;
    double p95 = 0;
    double jitter = 0;
};

// Samples in milliseconds, in the order measured; the jitter depends on that order.
statistiche statisticheLatenza(std::span<const double> campioni);

}  // namespace zorarezo
