/*
 * Checks the readers of integers, reals and booleans and the writer of reals, mostly through
 * tables pairing an input with its expected result. Both number readers hand back a valore and an
 * errore, and the rows fix the two together, so a refused text must also yield 0. Reals are
 * compared exactly, which pins rounding to the last bit; NaN and negative zero, which plain
 * equality cannot tell apart from a wrong answer, get a test of their own. One test switches the
 * numeric locale of the whole process and puts it back before checking anything.
 */
#include "zorarezo/programma/numeri.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {
using namespace zorarezo;
using enum erroreNumero;

// The negative side reaches one further than the positive: 9223372036854775808 is out of range
// bare, yet with a minus sign it is exactly minimo. A reader that built the positive value first
// and negated it afterwards would fail that row.
constexpr auto massimo = std::numeric_limits<std::int64_t>::max();
constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
constexpr auto inf = std::numeric_limits<double>::infinity();

TEST(LeggiIntero, Table) {
    // In each failing row valore is 0, never a partly read number or a clamped limit.
    struct caso {
        const char* testo;
        std::int64_t valore;
        erroreNumero errore;
    };
    // Worked values: 017 is 8 + 7 = 15, 0b101 is 4 + 1 = 5, and 0x_1f is 16 + 15 = 31. The order
    // of the checks shows in two rows: _1 is a syntax error, but the same misplaced underscore
    // before twenty nines gives intervallo, because the digits overflow before the underscores are
    // judged.
    const caso casi[] = {
        {"0", 0, nessuno},
        {"-0", 0, nessuno},
        {"+42", 42, nessuno},
        {"0x1F", 31, nessuno},
        {"0X1f", 31, nessuno},
        {"0o17", 15, nessuno},
        {"0O17", 15, nessuno},
        {"017", 15, nessuno},
        {"00", 0, nessuno},
        {"0b101", 5, nessuno},
        {"0B11", 3, nessuno},
        {"-0x10", -16, nessuno},
        // underscores between digits, or right after a base prefix
        {"1_000", 1000, nessuno},
        {"1_000_000", 1000000, nessuno},
        {"0x_1f", 31, nessuno},
        {"0b_1", 1, nessuno},
        {"0_7", 7, nessuno},
        {"-1_0", -10, nessuno},
        {"_1", 0, sintassi},
        {"-_1", 0, sintassi},
        {"1__0", 0, sintassi},
        {"1_", 0, sintassi},
        {"0x_", 0, sintassi},
        // a prefix needs a digit after it; otherwise the leading 0 means octal
        {"0x", 0, sintassi},
        {"0b", 0, sintassi},
        {"0o", 0, sintassi},
        {"08", 0, sintassi},
        {"0b2", 0, sintassi},
        {"0o8", 0, sintassi},
        {"0xg", 0, sintassi},
        {"12a", 0, sintassi},
        // the limits of a signed 64-bit integer
        {"9223372036854775807", massimo, nessuno},
        {"0x7fffffffffffffff", massimo, nessuno},
        {"9223372036854775808", 0, intervallo},
        {"-9223372036854775808", minimo, nessuno},
        {"-0x8000000000000000", minimo, nessuno},
        {"-9223372036854775809", 0, intervallo},
        {"18446744073709551615", 0, intervallo},
        {"18446744073709551616", 0, intervallo},
        // overflow is found where it happens, before any later fault in the text
        {"99999999999999999999x", 0, intervallo},
        {"_99999999999999999999", 0, intervallo},
        {"x99999999999999999999", 0, sintassi},
        // nothing but the number
        {"", 0, sintassi},
        {"+", 0, sintassi},
        {"-", 0, sintassi},
        {"+-1", 0, sintassi},
        {" 1", 0, sintassi},
        {"1 ", 0, sintassi},
        {"1.0", 0, sintassi},
        {"\xef\xbc\x91", 0, sintassi},  // a full-width digit one
    };
    // EXPECT does not stop at a failure, so one run reports each wrong row. The quotes around the
    // text keep an empty string or a stray space visible in the message.
    for (const auto& c : casi) {
        const auto [valore, errore] = leggiIntero(c.testo);
        EXPECT_EQ(errore, c.errore) << '"' << c.testo << '"';
        EXPECT_EQ(valore, c.valore) << '"' << c.testo << '"';
    }
}

TEST(LeggiReale, Table) {
    struct caso {
        const char* testo;
        double valore;
        erroreNumero errore;
    };
    // 0x1.8p1 is 1.5 times 2, so 3. In 0x1e the e is a hexadecimal digit, not an exponent, so the
    // required p is absent. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to
    // the even one below. Overflow ranks differently here than for integers: 1e400x is a syntax
    // error, since the whole text must be well formed before its range counts. Underflow is no
    // error: 1e-400 reads as 0.
    const caso casi[] = {
        {"1.5", 1.5, nessuno},
        {".5", 0.5, nessuno},
        {"5.", 5, nessuno},
        {"+.5e-1", 0.05, nessuno},
        {"1e3", 1000, nessuno},
        {"1E-3", 0.001, nessuno},
        {"1e+3", 1000, nessuno},
        {"0.1", 0.1, nessuno},
        {"007.5", 7.5, nessuno},
        {"1_0.5", 10.5, nessuno},
        {"1_000.000_1", 1000.0001, nessuno},
        {"1e1_0", 1e10, nessuno},
        {"1_.5", 0, sintassi},
        {"1._5", 0, sintassi},
        {"_1", 0, sintassi},
        {"1_e5", 0, sintassi},
        {"1e_5", 0, sintassi},
        // hexadecimal: the binary exponent is required
        {"0x1p-2", 0.25, nessuno},
        {"0x1.8p1", 3, nessuno},
        {"0X.8P0", 0.5, nessuno},
        {"-0x1P+3", -8, nessuno},
        {"0xAbp0", 171, nessuno},
        {"0x_1p0", 1, nessuno},
        {"0x10", 0, sintassi},
        {"0x1p", 0, sintassi},
        {"0xp1", 0, sintassi},
        {"0x", 0, sintassi},
        {"0x1e", 0, sintassi},
        // the words, whole and in any case; nan takes no sign
        {"inf", inf, nessuno},
        {"+Inf", inf, nessuno},
        {"-infinity", -inf, nessuno},
        {"INFINITY", inf, nessuno},
        {"infin", 0, sintassi},
        {"infinityx", 0, sintassi},
        {"+nan", 0, sintassi},
        {"-NaN", 0, sintassi},
        {"nanx", 0, sintassi},
        // range: only a finite text that rounds to infinity is out of range
        {"1e400", 0, intervallo},
        {"-1e400", 0, intervallo},
        {"0x1p1024", 0, intervallo},
        {"1.7976931348623157e308", std::numeric_limits<double>::max(), nessuno},
        {"0x1.fffffffffffffp1023", std::numeric_limits<double>::max(), nessuno},
        {"1.7976931348623159e308", 0, intervallo},
        {"1e-400", 0, nessuno},
        {"0e99999999999", 0, nessuno},
        {"4.9e-324", std::numeric_limits<double>::denorm_min(), nessuno},
        {"0x1p-1074", std::numeric_limits<double>::denorm_min(), nessuno},
        // correct rounding: just above half the smallest denormal, and a tie to even
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min(), nessuno},
        {"9007199254740993", 9007199254740992.0, nessuno},
        {"0x1.00000000000008p0", 1, nessuno},
        // syntax
        {"1.2.3", 0, sintassi},
        {"e5", 0, sintassi},
        {".", 0, sintassi},
        {"1e", 0, sintassi},
        {"1e+", 0, sintassi},
        {"", 0, sintassi},
        {"-", 0, sintassi},
        {" 1", 0, sintassi},
        {"1 ", 0, sintassi},
        {"1e400x", 0, sintassi},
        {"1,5", 0, sintassi},
    };
    for (const auto& c : casi) {
        const auto [valore, errore] = leggiReale(c.testo);
        EXPECT_EQ(errore, c.errore) << '"' << c.testo << '"';
        EXPECT_EQ(valore, c.valore) << '"' << c.testo << '"';
    }
}

// These values cannot sit in the table above: NaN differs from itself, so EXPECT_EQ would fail on
// a right answer, and -0 equals 0, so a lost sign would pass.
TEST(LeggiReale, NanAndNegativeZero) {
    for (const char* testo : {"nan", "NaN", "NAN"}) {
        const auto [valore, errore] = leggiReale(testo);
        EXPECT_EQ(errore, nessuno) << testo;
        EXPECT_TRUE(std::isnan(valore)) << testo;
    }
    const auto [zero, errore] = leggiReale("-0");
    EXPECT_EQ(errore, nessuno);
    EXPECT_TRUE(std::signbit(zero));
}

// A locale with a decimal comma must not change what the command line means.
TEST(LeggiReale, IgnoresTheLocale) {
    // A null second argument only asks for the current setting. The answer is copied into a string
    // because later setlocale calls may overwrite the storage it points to.
    const std::string prima = std::setlocale(LC_NUMERIC, nullptr);
    const char* virgola = nullptr;
    // setlocale returns null for a locale that is not installed and leaves the current one in
    // place, so the first name that works is the one in force after the loop.
    for (const char* nome : {"de_DE.UTF-8", "it_IT.UTF-8", "fr_FR.UTF-8", "de_DE", "it_IT"}) {
        if (std::setlocale(LC_NUMERIC, nome) != nullptr) {
            virgola = nome;
            break;
        }
    }
    // Skipping returns from the test at once; nothing needs restoring, as no call has changed the
    // locale.
    if (virgola == nullptr) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    const auto punto = leggiReale("1.5");
    const auto esadecimale = leggiReale("0x1.8p1");
    const auto comma = leggiReale("1,5");
    // The readings are taken first and the locale restored before they are checked, so later tests
    // in the same process do not run with a decimal comma.
    std::setlocale(LC_NUMERIC, prima.c_str());
    EXPECT_EQ(punto.valore, 1.5) << virgola;
    EXPECT_EQ(esadecimale.valore, 3) << virgola;
    EXPECT_EQ(comma.errore, sintassi) << virgola;
}

// The result is an optional, and an empty one equals neither true nor false. That keeps a refused
// word apart from a valid false: "no" style answers must not slip through as a plain false.
TEST(LeggiBooleano, OnlyTheTwelveSpellings) {
    for (const char* vero : {"1", "t", "T", "true", "TRUE", "True"}) {
        EXPECT_EQ(leggiBooleano(vero), true) << vero;
    }
    for (const char* falso : {"0", "f", "F", "false", "FALSE", "False"}) {
        EXPECT_EQ(leggiBooleano(falso), false) << falso;
    }
    for (const char* altro : {"", "tRUE", "yes", "on", "2", " true", "true ", "01", "-1"}) {
        EXPECT_EQ(leggiBooleano(altro), std::nullopt) << '"' << altro << '"';
    }
}

// The text holds the fewest digits that read back as the same double, so the smallest denormal is
// just 5e-324. Plain notation runs from 0.0001 up to below a million: 100000 stays as it is, while
// 1e6 becomes 1e+06 and 1e-5 becomes 1e-05. The exponent has a sign and at least two digits.
// Comparing text also catches a lost sign on -0.
TEST(FormattaReale, ShortestRoundTrip) {
    struct caso {
        double valore;
        const char* testo;
    };
    const caso casi[] = {
        {2, "2"},
        {0, "0"},
        {-0.0, "-0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {1e-5, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {100000, "100000"},
        {123456.5, "123456.5"},
        {1e6, "1e+06"},
        {1234567, "1.234567e+06"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {inf, "+Inf"},
        {-inf, "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : casi) EXPECT_EQ(formattaReale(c.valore), c.testo) << c.testo;
}

}  // namespace
