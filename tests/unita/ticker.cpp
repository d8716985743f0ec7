// The 1-tick-pending ticker: which tick comes next after a punctual, a late and a very late
// wake-up, when it gives up sleeping, and that waiting never hands out a tick early.
#include "zorarezo/base/ticker.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using zorarezo::orologio;
using zorarezo::ticker;

TEST(Ticker, LateWakeUpsDropTicksAndSwitchToSpinning) {
    struct caso {
        const char* nome;
        std::chrono::microseconds sveglia;  // when the first tick (due at 1 ms) is taken
        std::chrono::microseconds prossimo;
        bool attesaAttiva;
    };
    const caso casi[] = {
        {"before it is due", 400us, 2000us, false},
        {"on time", 1000us, 2000us, false},
        {"late, still before the next one", 1900us, 2000us, false},
        {"just as the next one falls due", 2000us, 3000us, true},
        {"two periods and a half late", 3500us, 4000us, true},
    };
    const auto inizio = orologio::time_point{} + 1h;
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        ticker t(1ms, inizio);
        EXPECT_EQ(t.prendi(inizio + c.sveglia), inizio + 1ms);
        EXPECT_EQ(t.prossimo(), inizio + c.prossimo);
        EXPECT_EQ(t.attesaAttiva(), c.attesaAttiva);
    }
}

TEST(Ticker, SpinningStaysOnOnceATickWasLost) {
    const auto inizio = orologio::time_point{} + 1h;
    ticker t(1ms, inizio);
    t.prendi(inizio + 5ms);
    ASSERT_TRUE(t.attesaAttiva());
    EXPECT_EQ(t.prendi(inizio + 6ms), inizio + 6ms);
    EXPECT_EQ(t.prossimo(), inizio + 7ms);
    EXPECT_TRUE(t.attesaAttiva());
}

TEST(Ticker, WaitingNeverHandsOutATickBeforeItIsDue) {
    for (const bool spinning : {false, true}) {
        SCOPED_TRACE(spinning ? "spinning" : "sleeping");
        ticker t(1ms);
        if (spinning) t.prendi(orologio::now() + 3ms);
        ASSERT_EQ(t.attesaAttiva(), spinning);
        auto precedente = orologio::time_point::min();
        for (int i = 0; i < 20; ++i) {
            const auto tick = t.attendi();
            EXPECT_LE(tick, orologio::now());
            EXPECT_GT(tick, precedente);
            precedente = tick;
        }
    }
}

}  // namespace
