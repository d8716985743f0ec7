/*
 * Checks the time window in which the probes run, as finestraPer builds it from a start, a length
 * in seconds and the cut that taglioRiscaldamento makes of a warm-up.
 */
#include "zorarezo/carico/carico.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorarezo/misure/monitor.hpp"

namespace {
using namespace zorarezo;
using namespace std::chrono;

// The probes start where the monitor cuts the warm-up: only a positive warm-up shorter
// than the test cuts at all.
TEST(FinestraSonde, FromTheWarmUpCutToTheEnd) {
    // A start away from the clock's zero shows that both edges are counted from it.
    const orologio::time_point t0{hours(1)};
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* nome;
        std::int64_t secondi;
        double riscaldamento;
        nanoseconds inizio, fine;
    } casi[] = {
        {"usual", 10, 2, seconds(2), seconds(10)},
        {"fraction", 3, 0.25, milliseconds(250), seconds(3)},
        {"none", 10, 0, seconds(0), seconds(10)},
        {"negative", 10, -1, seconds(0), seconds(10)},
        {"not a number", 10, nan, seconds(0), seconds(10)},
        {"as long as the test", 10, 10, seconds(0), seconds(10)},
        {"longer than the test", 10, inf, seconds(0), seconds(10)},
        {"no test", 0, 2, seconds(0), seconds(0)},
    };
    for (const auto& c : casi) {
        const auto f = finestraPer(t0, c.secondi, taglioRiscaldamento(c.riscaldamento));
        EXPECT_EQ(f.inizio - t0, c.inizio) << c.nome;
        EXPECT_EQ(f.fine - t0, c.fine) << c.nome;
    }
}

TEST(FinestraSonde, HugeValuesSaturate) {
    // The warm-up of 1e15 seconds is still shorter than the test, so it must cut. In nanoseconds
    // it would be 1e24, where 64 bits hold about 9.2e18, so the sums have to stop at the clock's
    // limit instead of wrapping.
    const orologio::time_point t0{hours(1)};
    const auto lunga =
        finestraPer(t0, std::numeric_limits<std::int64_t>::max(), taglioRiscaldamento(1e15));
    EXPECT_EQ(lunga.fine, orologio::time_point::max());
    EXPECT_GT(lunga.inizio, t0 + hours(24 * 365 * 100));
    // Equality is allowed because both edges may end at the same limit.
    EXPECT_LE(lunga.inizio, lunga.fine);
}

}  // namespace
