/*
 * Converts instants to ISO 8601 text and back, checking the writer's single form and the several
 * forms the reader takes. Expected instants are built from UTC calendar parts, so the machine's
 * time zone plays no part in them.
 */
#include <gtest/gtest.h>

#include "sorveglianza/lavori/tempo_iso.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante utc(int a, unsigned m, unsigned g, int h = 0, int mi = 0, int s = 0) {
    return istante(sys_days(year(a) / month(m) / day(g)) + hours(h) + minutes(mi) + seconds(s));
}

TEST(TempiISO, WrittenToTheSecondInUTCAndReadBack) {
    for (const auto t : {utc(2026, 5, 10, 10, 30), utc(1970, 1, 1), utc(2024, 2, 29, 23, 59, 59),
                         utc(9999, 12, 31, 23, 59, 59)}) {
        EXPECT_EQ(leggiISO(testoISO(t)), t) << testoISO(t);
    }
    EXPECT_EQ(testoISO(utc(2026, 5, 10, 10, 30)), "2026-05-10T10:30:00Z");
    // One second before 1970 is a negative count; the split into day and time must round down to
    // 31 December, not toward zero.
    EXPECT_EQ(testoISO(utc(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
}

TEST(TempiISO, TheAPIsBoundsAcceptTheShortFormsAndNothingElse) {
    struct caso {
        const char* testo;
        std::optional<istante> atteso;
    };
    // A date alone means midnight UTC, and a time without Z is still UTC, but Z after a bare date
    // is refused. Second 60 carries over, so 23:59:60 becomes 00:00:00 of the next day, while 61
    // is refused.
    const caso casi[] = {
        {"2026-05-10T10:30:07Z", utc(2026, 5, 10, 10, 30, 7)},
        {"2026-05-10T10:30:07", utc(2026, 5, 10, 10, 30, 7)},
        {"2026-05-10T10:30Z", utc(2026, 5, 10, 10, 30)},
        {"2026-05-10T10:30", utc(2026, 5, 10, 10, 30)},
        {"2026-05-10", utc(2026, 5, 10)},
        {"2016-12-31T23:59:60Z", utc(2017, 1, 1)},  // a leap second reads as the next one
        {"", std::nullopt},
        {"2026", std::nullopt},
        {"2026-5-10", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-05-10Z", std::nullopt},
        {"2026-05-10X", std::nullopt},
        {"2026-05-10 10:30", std::nullopt},
        {"2026-05-10T24:00", std::nullopt},
        {"2026-05-10T10:60", std::nullopt},
        {"2026-05-10T10:30:61", std::nullopt},
        {"2026-05-10T10:3", std::nullopt},
        {"2026-05-10T10:30:00+02:00", std::nullopt},  // an offset is refused, not ignored
        {"2026-05-10T10:30:00.5Z", std::nullopt},
        {"2026-05-10T10:30:00ZZ", std::nullopt},
        // Signs and blanks where digits belong.
        {"2026-05-10T-1:30", std::nullopt},
        {"2026-05-10T10:-1", std::nullopt},
        {"-999-05-10", std::nullopt},
        {"2026-+5-10", std::nullopt},
        {"2026-05- 1", std::nullopt},
        {"abcd-ef-gh", std::nullopt},
    };
    for (const auto& c : casi) EXPECT_EQ(leggiISO(c.testo), c.atteso) << c.testo;
}

}  // namespace
}  // namespace zorarezo::sorveglianza
