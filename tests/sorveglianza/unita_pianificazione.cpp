/*
 * Checks how durations are read and how the next test time is worked out, for plans with a fixed
 * period and for cron expressions. The current time, the last test and the random draw are passed
 * in as arguments, so the expected results are exact and no test waits. Instants are written in
 * UTC, while cron fields are matched in local time, which a fixture sets to Rome and puts back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sorveglianza/lavori/durata.hpp"
#include "sorveglianza/lavori/pianificazione.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

// Built from calendar parts without the time zone, so it means the same inside and outside the
// PianoCron fixture.
istante utc(int a, unsigned m, unsigned g, int h, int mi, int s = 0) {
    return istante(sys_days(year(a) / month(m) / day(g)) + hours(h) + minutes(mi) + seconds(s));
}

// v is captured by value because the returned source outlives this call.
sorgenteCasuale fisso(double v) {
    return [v] { return v; };
}

espressioneCron cron(std::string_view t) {
    auto e = leggiCron(t);
    // On a bad expression this reports the text, then std::get throws and ends the test.
    EXPECT_TRUE(std::holds_alternative<espressioneCron>(e)) << t;
    return std::get<espressioneCron>(e);
}

TEST(Durata, ReadsUnitsAndRefusesTheRest) {
    struct caso {
        std::string_view testo;
        std::optional<seconds> atteso;
    };
    // 1h30m adds up to 3600 + 1800 = 5400 seconds. The ceiling is 366 days, included. A unit is
    // required, in lower case and after a whole number; a count too large for 64 bits is refused
    // and does not wrap.
    const std::vector<caso> casi = {
        {"30s", 30s},           {"10m", 600s},          {"1h", 3600s},
        {"2d", 172800s},        {"1h30m", 5400s},       {"0s", 0s},
        {"366d", 366 * 86400s}, {"367d", std::nullopt}, {"", std::nullopt},
        {"5", std::nullopt},    {"m", std::nullopt},    {"-1s", std::nullopt},
        {"1.5h", std::nullopt}, {"1H", std::nullopt},   {"99999999999999999999s", std::nullopt},
    };
    for (const auto& c : casi) EXPECT_EQ(leggiDurata(c.testo), c.atteso) << c.testo;
    EXPECT_EQ(testoDurata(3600s), "1h");
    EXPECT_EQ(testoDurata(90s), "90s");
    EXPECT_EQ(leggiDurata(testoDurata(5400s)), 5400s);
}

TEST(PianoPeriodico, OneTestPerPeriodAtItsOffset) {
    const periodico ora1{hours(1), minutes(6)};
    struct caso {
        const char* nome;
        istante ora;
        std::optional<istante> ultimo;
        double tiro;
        istante atteso;
    };
    // A test is due at the period's start plus draw times jitter: 0.5 of six minutes gives 10:03.
    // If that moment has passed and the period has no test yet, it runs at once; if the last test
    // lies in the current period, the next one is used. A draw of 0.9999999 is expected at 11:06
    // sharp, so the end of the window counts as inside, and 7 is treated like 1.
    const std::vector<caso> casi = {
        {"first start, offset still ahead", utc(2026, 5, 1, 10, 1), std::nullopt, 0.5,
         utc(2026, 5, 1, 10, 3)},
        {"first start, offset passed: at once", utc(2026, 5, 1, 10, 20), std::nullopt, 0.5,
         utc(2026, 5, 1, 10, 20)},
        {"tested this period: next period", utc(2026, 5, 1, 10, 15), utc(2026, 5, 1, 10, 3), 0,
         utc(2026, 5, 1, 11, 0)},
        {"largest draw stays inside the jitter", utc(2026, 5, 1, 10, 15), utc(2026, 5, 1, 10, 3),
         0.9999999, utc(2026, 5, 1, 11, 6)},
        {"restart after a day down: one test now, no burst", utc(2026, 5, 2, 10, 20),
         utc(2026, 5, 1, 9, 3), 0.5, utc(2026, 5, 2, 10, 20)},
        {"restart right after a test: no repeat", utc(2026, 5, 1, 10, 4), utc(2026, 5, 1, 10, 3),
         0.5, utc(2026, 5, 1, 11, 3)},
        {"a draw out of range is clamped", utc(2026, 5, 1, 10, 15), utc(2026, 5, 1, 10, 3), 7,
         utc(2026, 5, 1, 11, 6)},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(prossimo(ora1, c.ora, c.ultimo, fisso(c.tiro)), c.atteso) << c.nome;
    }
    EXPECT_EQ(prossimo(periodico{seconds(10), seconds(0)}, utc(2026, 5, 1, 10, 0, 4),
                       utc(2026, 5, 1, 10, 0, 0), fisso(0.7)),
              utc(2026, 5, 1, 10, 0, 10));
}

TEST(PianoPeriodico, EveryDrawFallsInsideThePeriodsJitterWindow) {
    const periodico p{minutes(30), minutes(3)};
    const istante ultimo = utc(2026, 5, 1, 10, 1);
    for (int i = 0; i < 1000; ++i) {
        const double tiro = i / 1000.0;
        // The last test at 10:01 uses up the period from 10:00, so the result falls in the one
        // from 10:30.
        const auto t = prossimo(p, utc(2026, 5, 1, 10, 5), ultimo, fisso(tiro));
        ASSERT_TRUE(t);
        EXPECT_GE(*t, utc(2026, 5, 1, 10, 30));
        EXPECT_LE(*t, utc(2026, 5, 1, 10, 33));
    }
}

// Local time is the process's time zone; these cases pin it to one with clock changes.
class PianoCron : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string, since the pointer from getenv may not survive the setenv below.
        if (const char* tz = std::getenv("TZ")) prima_ = tz;
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
    void TearDown() override {
        if (prima_) {
            setenv("TZ", prima_->c_str(), 1);
        } else {
            // An unset TZ and an empty one do not mean the same, so a variable that was absent is
            // removed again.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> prima_;
};

TEST_F(PianoCron, FieldsRangesStepsListsAndDayRules) {
    // 2026-12-17 is a Thursday; Rome is UTC+1 in winter, UTC+2 in summer.
    struct caso {
        const char* espressione;
        istante ora;
        std::optional<istante> atteso;
    };
    // The result lies strictly after the given time: minute 7 asked at 10:07 gives 11:07. 10/20
    // means minutes 10, 30 and 50. When both day fields are restricted either may match, so Sunday
    // 20 December comes before 1 January. Friday 17:50 local is past the 17:45 slot, so the
    // weekday case moves to Monday 09:00, 08:00 UTC. 31 February gives no value.
    const std::vector<caso> casi = {
        {"7 * * * *", utc(2026, 12, 17, 10, 7), utc(2026, 12, 17, 11, 7)},
        {"*/15 9-17 * * 1-5", utc(2026, 12, 18, 16, 50), utc(2026, 12, 21, 8, 0)},
        {"*/15 9-17 * * 1-5", utc(2026, 12, 17, 9, 1), utc(2026, 12, 17, 9, 15)},
        {"10/20 * * * *", utc(2026, 12, 17, 9, 31), utc(2026, 12, 17, 9, 50)},
        {"0,30 8 1,15 * *", utc(2026, 12, 17, 9, 0), utc(2027, 1, 1, 7, 0)},
        {"0 12 1 * 0", utc(2026, 12, 17, 9, 0), utc(2026, 12, 20, 11, 0)},
        {"0 12 1 * 7", utc(2026, 12, 17, 9, 0), utc(2026, 12, 20, 11, 0)},
        {"0 0 29 2 *", utc(2026, 12, 17, 9, 0), utc(2028, 2, 28, 23, 0)},
        {"0 0 31 2 *", utc(2026, 12, 17, 9, 0), std::nullopt},
        {"0 6 * 7 *", utc(2026, 12, 17, 9, 0), utc(2027, 7, 1, 4, 0)},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(prossimo(cron(c.espressione), c.ora, std::nullopt, fisso(0)), c.atteso)
            << c.espressione;
    }
}

TEST_F(PianoCron, ClockChangeDays) {
    // 29 March 2026: 02:00 local does not exist. 25 October 2026: 02:00–03:00 local twice.
    struct caso {
        const char* nome;
        const char* espressione;
        istante ora;
        std::optional<istante> ultimo;
        istante atteso;
    };
    // In March the run moves to the 30th at 02:30 summer time, 00:30 UTC. In October 02:30 comes
    // at 00:30 and 01:30 UTC; asked at 01:00 with the first already run, the answer is the 26th at
    // 02:30 winter time, 01:30 UTC.
    const std::vector<caso> casi = {
        {"a skipped local time does not run that day", "30 2 * * *", utc(2026, 3, 28, 11, 0),
         std::nullopt, utc(2026, 3, 30, 0, 30)},
        {"the hour after the gap keeps its place", "30 3 * * *", utc(2026, 3, 28, 11, 0),
         std::nullopt, utc(2026, 3, 29, 1, 30)},
        {"a doubled local time runs at its first pass", "30 2 * * *", utc(2026, 10, 24, 11, 0),
         std::nullopt, utc(2026, 10, 25, 0, 30)},
        {"and not at its second", "30 2 * * *", utc(2026, 10, 25, 1, 0), utc(2026, 10, 25, 0, 30),
         utc(2026, 10, 26, 1, 30)},
        {"noon after the change is in winter time", "0 12 * * *", utc(2026, 10, 25, 1, 0),
         std::nullopt, utc(2026, 10, 25, 11, 0)},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(prossimo(cron(c.espressione), c.ora, c.ultimo, fisso(0)), c.atteso) << c.nome;
    }
}

TEST_F(PianoCron, NeitherRepeatsNorBurstsAfterARestart) {
    // Unlike a periodic plan, which tests at once after missing its time, a cron plan waits for
    // its next matching minute.
    const auto e = cron("0 * * * *");
    // Down from 03:00 to 09:20 local: the hours missed are not made up.
    EXPECT_EQ(prossimo(e, utc(2026, 12, 17, 8, 20), utc(2026, 12, 17, 2, 0), fisso(0)),
              utc(2026, 12, 17, 9, 0));
    // Back up in the same minute as the last test: that minute is not run again.
    EXPECT_EQ(prossimo(e, utc(2026, 12, 17, 9, 0, 30), utc(2026, 12, 17, 9, 0, 2), fisso(0)),
              utc(2026, 12, 17, 10, 0));
}

TEST(LetturaCron, RefusesWhatIsNotFiveValidFields) {
    // Besides wrong field counts and values out of range, this tries a reversed range, a step of
    // zero, a step larger than the field and an empty list item.
    for (const char* t : {"", "* * * *", "* * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *",
                          "* * 32 * *", "* * * 13 *", "* * * * 8", "5-1 * * * *", "*/0 * * * *",
                          "a * * * *", "1,,2 * * * *", "-1 * * * *", "*/61 * * * *"}) {
        EXPECT_TRUE(std::holds_alternative<erroreCron>(leggiCron(t))) << t;
    }
    // The stored text is tidied: outer blanks go, and a run of blanks or tabs becomes one space.
    EXPECT_EQ(cron("  0   6\t* * 1 ").testo, "0 6 * * 1");
}

}  // namespace
}  // namespace zorarezo::sorveglianza
