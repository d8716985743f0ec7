#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sorveglianza/lavori/budget.hpp"
#include "sorveglianza/lavori/occupata.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono_literals;

TEST(Budget, SkipsATestThatWouldPassTheMonthsAllowance) {
    constexpr std::int64_t gb = 1'000'000'000;
    constexpr auto massimo = std::numeric_limits<std::int64_t>::max();
    struct caso {
        std::int64_t usati;
        std::int64_t attesi;
        std::optional<std::int64_t> budget;
        bool procedi;
    };
    const std::vector<caso> casi = {
        {100 * gb, 100 * gb, std::nullopt, true},
        {8 * gb, 2 * gb, 10 * gb, true},  // exactly reaching it is allowed
        {8 * gb, 2 * gb + 1, 10 * gb, false},
        {11 * gb, 0, 10 * gb, false},  // already over: even a test of unknown size waits
        {0, 0, 1, true},
        {massimo, massimo, 10 * gb, false},
        {1, massimo, massimo, false},
    };
    for (const auto& c : casi) {
        const auto d = decidiBudget(c.usati, c.attesi, c.budget);
        EXPECT_EQ(d.procedi, c.procedi) << c.usati << " + " << c.attesi;
        EXPECT_EQ(d.motivo.empty(), c.procedi);
    }
    EXPECT_EQ(decidiBudget(8 * gb, 3 * gb, 10 * gb).motivo,
              "monthly budget: 8.00 GB used and about 3.00 GB more would pass the 10.00 GB "
              "allowed");
    EXPECT_EQ(byteDaGB(2.5), 2'500'000'000);
    EXPECT_FALSE(byteDaGB(0));
    EXPECT_FALSE(byteDaGB(-1));
    EXPECT_FALSE(byteDaGB(1e300));
}

TEST(LineaOccupata, CountersOfTheRoutesInterface) {
    const std::string_view netDev =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n"
        "    lo: 5000 50 0 0 0 0 0 0 5000 50 0 0 0 0 0 0\n"
        "  eth0: 123456789 1000 0 0 0 0 0 0 987654321 900 0 0 0 0 0 0\n"
        " wlan0:1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"
        "  bad0: 1 2 3\n";
    EXPECT_EQ(leggiContatori(netDev, "eth0")->ricevuti, 123456789u);
    EXPECT_EQ(leggiContatori(netDev, "eth0")->inviati, 987654321u);
    EXPECT_EQ(leggiContatori(netDev, "wlan0")->inviati, 3u);
    EXPECT_FALSE(leggiContatori(netDev, "bad0"));
    EXPECT_FALSE(leggiContatori(netDev, "eth"));
    EXPECT_FALSE(leggiContatori("", "eth0"));

    const std::string_view route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    EXPECT_EQ(interfacciaPredefinita(route), "wlan0");
    EXPECT_FALSE(interfacciaPredefinita("Iface\tDestination\n"));
}

TEST(LineaOccupata, OtherTrafficIsWhatTheTestDidNotMove) {
    struct caso {
        contatori prima, dopo;
        std::uint64_t nostri;
        std::uint64_t atteso;
    };
    const std::vector<caso> casi = {
        {{1000, 1000}, {6000, 2000}, 5000, 1000},
        {{1000, 1000}, {6000, 2000}, 9000, 0},  // counted more than the interface saw
        {{9000, 1000}, {100, 1000}, 0, 0},      // a counter reset
    };
    for (const auto& c : casi) EXPECT_EQ(altroTraffico(c.prima, c.dopo, c.nostri), c.atteso);
    EXPECT_DOUBLE_EQ(mbitAlSecondo(1'250'000, 1000ms), 10);
    EXPECT_EQ(mbitAlSecondo(1'250'000, 0ms), 0);
}

TEST(LineaOccupata, PostponesThenRunsAndFlags) {
    struct caso {
        double altro;
        std::optional<double> soglia;
        std::chrono::seconds atteso;
        sceltaOccupata scelta;
    };
    const std::vector<caso> casi = {
        {500, std::nullopt, 0s, sceltaOccupata::procedi},
        {5, 20.0, 0s, sceltaOccupata::procedi},
        {20, 20.0, 0s, sceltaOccupata::procedi},
        {21, 20.0, 0s, sceltaOccupata::rimanda},
        {21, 20.0, 599s, sceltaOccupata::rimanda},
        {21, 20.0, 600s, sceltaOccupata::procediSegnalato},
        {std::nan(""), 20.0, 0s, sceltaOccupata::procedi},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(decidiOccupata(c.altro, c.soglia, c.atteso, 600s), c.scelta) << c.altro;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
