/*
 * Checks the minimum, mean, 95th percentile and jitter computed from a list of latency samples.
 * Order matters to the jitter, which follows neighbouring samples, but not to the percentile, and
 * the caller's list must stay as it was.
 */
#include "zorarezo/misure/misure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
using zorarezo::statisticheLatenza;

TEST(StatisticheLatenza, EmptyAndSingle) {
    const auto vuoto = statisticheLatenza({});
    EXPECT_EQ(vuoto.minimo, 0);
    EXPECT_EQ(vuoto.media, 0);
    EXPECT_EQ(vuoto.p95, 0);
    EXPECT_EQ(vuoto.jitter, 0);
    const std::vector<double> uno{5.0};
    const auto s = statisticheLatenza(uno);
    EXPECT_EQ(s.minimo, 5.0);
    EXPECT_EQ(s.media, 5.0);
    EXPECT_EQ(s.p95, 5.0);
    EXPECT_EQ(s.jitter, 0);
}

TEST(StatisticheLatenza, FiguresAndOrderKept) {
    std::vector<double> campioni{10.0, 12.0, 11.0};
    const auto s = statisticheLatenza(campioni);
    EXPECT_EQ(s.minimo, 10.0);
    EXPECT_DOUBLE_EQ(s.media, 11.0);
    EXPECT_EQ(s.p95, 12.0);
    // The jitter moves a sixteenth of the way towards each new difference: 2 gives 2/16 = 0.125,
    // then 1 adds (1 - 0.125)/16 = 0.0546875, making 0.1796875.
    EXPECT_DOUBLE_EQ(s.jitter, 0.1796875);
    EXPECT_EQ(campioni, (std::vector<double>{10.0, 12.0, 11.0}));
}

TEST(StatisticheLatenza, JitterTruncatesAndIgnoresSign) {
    const std::vector<double> quasi{10.0, 10.001};
    EXPECT_DOUBLE_EQ(statisticheLatenza(quasi).jitter, 0.0000624375);  // 999 ns, not 1000
    const std::vector<double> su{1.0, 2.0}, giu{2.0, 1.0}, piatti{3.0, 3.0, 3.0};
    EXPECT_DOUBLE_EQ(statisticheLatenza(su).jitter, 0.0625);
    EXPECT_DOUBLE_EQ(statisticheLatenza(giu).jitter, 0.0625);
    EXPECT_EQ(statisticheLatenza(piatti).jitter, 0);
}

TEST(StatisticheLatenza, PercentileIndex) {
    // Samples 1..n in order: the 95th percentile is the largest up to 20, then the
    // second largest.
    struct caso {
        int n;
        double atteso;
    };
    for (const caso c : {caso{1, 1}, caso{19, 19}, caso{20, 20}, caso{21, 20}, caso{25, 24}}) {
        std::vector<double> campioni;
        // Pushed from largest to smallest, so the percentile comes out right only if the samples
        // are ranked first.
        for (int i = c.n; i >= 1; --i) campioni.push_back(i);
        EXPECT_EQ(statisticheLatenza(campioni).p95, c.atteso) << c.n;
    }
}

}  // namespace
