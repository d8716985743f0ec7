// The throughput monitor: while the streams of one direction run, it takes the warm-up
// cut, shows live progress and, at the end of the test, returns the direction's rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

// Mbit/s from a byte count and a span; 0 for a span of zero or less.
double velocita(std::int64_t byte, std::chrono::nanoseconds durata);

// 24 cells, full up to the fraction (truncated), never more than all of them.
std::string barra(double frazione);

struct parametriMonitor {
    direzione d = direzione::giu;
    std::int64_t durata = 10;  // seconds, for the bar
    double riscaldamento = 2;  // seconds left out of the rate
    bool json = false;         // print nothing at all
    bool console = false;      // a console gets one self-overwriting line
    std::chrono::nanoseconds tick = std::chrono::milliseconds(250);
    // The clock the monitor reads its times from: the start, each tick's firing and the
    // end. The ticks themselves keep the steady clock's pace; tests set the readings.
    std::function<orologio::time_point()> ora = [] { return orologio::now(); };
};

// The warm-up cut: how long after its start the monitor begins counting the rate, at the
// first tick from then on. A negative warm-up cuts at the first tick; one that is not a
// number never cuts (nanoseconds::max()); a longer one than a century is never reached.
std::chrono::nanoseconds taglioRiscaldamento(double riscaldamento);

// Runs on the caller's thread until the context ends.
double sorveglia(const contesto& ctx, const std::atomic<std::int64_t>& contatore,
                 const parametriMonitor& p, uscita& out);
// The same with the progress taken from a reading made at each tick, the cut and the end
// (an upload's acknowledged bytes), rather than from a counter the streams add to.
double sorveglia(const contesto& ctx, const std::function<std::int64_t()>& progresso,
                 const parametriMonitor& p, uscita& out);

}  // namespace zorarezo
