// The few statistics every measurement shares: how a span becomes a latency sample and how
// a percentile is ranked. Below the idle and loaded latency figures, the UDP test and the
// probes, so that none of them borrows from another.
#pragma once

#include <chrono>
#include <span>

namespace zorarezo {

// Whole microseconds of a span, as milliseconds.
double millisecondiCampione(std::chrono::nanoseconds trascorso);

// The sample at index floor(p × n) of the sorted samples, the last one when that index is
// past the end; 0 without samples. Nearest rank without interpolation: every figure is then
// a delay that was measured.
double percentile(std::span<const double> campioni, double p);
// The same over samples already sorted from shortest to longest.
double percentileOrdinati(std::span<const double> ordinati, double p);

}  // namespace zorarezo
