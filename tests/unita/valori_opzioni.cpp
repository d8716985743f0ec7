// The value readers of the two-dash programs: what each kind of value accepts at its
// edges, how a refusal is worded, and what lands in the field.
#include "comune/valori_opzioni.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorarezo::lunghe;
using namespace std::chrono_literals;

// Both bounds are inclusive, and the whole text has to be one plain decimal number: a leading
// plus, a space on either side, a trailing letter, a fraction or a hex prefix refuses it, where a
// more lenient parser would stop early and return the digits read so far.
TEST(ValoriOpzioni, WholeNumbersOnlyWithinTheirBounds) {
    struct caso {
        std::string_view testo;
        std::int64_t minimo;
        std::int64_t massimo;
        // nullopt means refused. An accepted zero is a filled optional holding 0, so the row for
        // "0" within 0..65535 cannot be mistaken for a refusal.
        std::optional<std::int64_t> atteso;
    };
    // The last row is 2^64 + 1: reduced modulo 2^64 it would be 1, which lies inside 0..10, so a
    // parser that wrapped would return 1 and fail here. A number wrapping to something outside the
    // bounds would be refused either way and prove nothing.
    const std::vector<caso> casi = {
        {"0", 0, 65535, 0},
        {"65535", 0, 65535, 65535},
        {"65536", 0, 65535, std::nullopt},
        {"-1", 0, 65535, std::nullopt},
        {"-5", -10, 10, -5},
        {"0", 1, 10, std::nullopt},
        {"", 0, 10, std::nullopt},
        {"+1", 0, 10, std::nullopt},
        {" 1", 0, 10, std::nullopt},
        {"1 ", 0, 10, std::nullopt},
        {"3x", 0, 10, std::nullopt},
        {"1.0", 0, 10, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        // Beyond 64 bits: refused, never wrapped round into the bounds.
        {"18446744073709551617", 0, 10, std::nullopt},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(leggiIntero(c.testo, c.minimo, c.massimo), c.atteso) << '"' << c.testo << '"';
    }
}

// NaN compares false with every bound, so a check written as "below the minimum or above the
// maximum" would let it through; its row demands a refusal even with very wide limits. 1e400 is
// beyond the range of a double, whose largest finite value is about 1.8e308.
TEST(ValoriOpzioni, DecimalsAreFiniteAndWithinTheirBounds) {
    struct caso {
        std::string_view testo;
        // A third member set to true leaves the lower bound itself out: with {0, 10, true} both
        // "0" and "-0" are refused, since the two zeros compare equal, while 1e-9 passes. Left
        // unset, "0" is accepted. The upper bound stays included, as "10" shows.
        intervallo limiti;
        std::optional<double> atteso;
    };
    const std::vector<caso> casi = {
        {"0.5", {0, 10}, 0.5},
        {".5", {0, 10}, 0.5},
        {"1e3", {0, 1e6}, 1000},
        {"0", {0, 10}, 0},
        {"0", {0, 10, true}, std::nullopt},
        {"-0", {0, 10, true}, std::nullopt},
        {"1e-9", {0, 10, true}, 1e-9},
        {"10", {0, 10}, 10},
        {"10.000001", {0, 10}, std::nullopt},
        {"-1", {0, 10}, std::nullopt},
        {"nan", {-1e300, 1e300}, std::nullopt},
        {"inf", {-1e300, 1e300}, std::nullopt},
        {"1e400", {-1e300, 1e300}, std::nullopt},
        {"", {0, 10}, std::nullopt},
        {"2s", {0, 10}, std::nullopt},
        {"1,5", {0, 10}, std::nullopt},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(leggiDecimale(c.testo, c.limiti), c.atteso) << '"' << c.testo << '"';
    }
}

// A small options struct of every kind of field the readers fill, one nested as the
// watcher's test settings are.
enum class livello { basso, alto };
struct interne {
    bool acceso = false;
};
struct prove {
    std::string testo;
    bool bandiera = false;
    std::vector<std::string> elenco;
    int conteggio = 0;
    double decimale = 0;
    std::optional<double> facoltativo;
    std::chrono::milliseconds attesa{0};
    double secondi = 0;
    // Starts at 1, not 0, so that accepting port "0" visibly changes the field.
    std::uint16_t porta = 1;
    std::optional<std::uint16_t> portaFacoltativa;
    livello grado = livello::basso;
    std::string parola;
    interne dentro;
};
using valore = lettori<prove>;

// A setter takes the struct and the text and returns the error wording, or nothing when it
// accepts. The wording always quotes the refused text and names the option; the expectation after
// the colon is either passed in by the caller or built by the reader from its bounds or choices.
TEST(ValoriOpzioni, EachReaderFillsItsFieldOrNamesTheMistake) {
    struct caso {
        const char* nome;
        valore::impostatore imposta;
        std::string_view testo;
        std::string errore;  // empty: accepted
    };
    // The explicit bool& matters: with a deduced return type the lambda would hand back a copy,
    // and the setter could not reach the nested field. A pointer to member cannot name a member of
    // a member, hence a function here.
    const auto dentro = [](prove& p) -> bool& { return p.dentro.acceso; };
    // Choices are listed with commas and an "or" before the last: two give "low or high", four
    // give "auto, http, tcp or udp". "HIGH" is refused although "high" is a choice, so case
    // counts.
    const std::vector<caso> casi = {
        {"count", valore::intero(&prove::conteggio, "count", 1, 10), "11",
         "invalid value \"11\" for --count: expected a whole number from 1 to 10"},
        {"count", valore::intero(&prove::conteggio, "count", 1, 10), "0",
         "invalid value \"0\" for --count: expected a whole number from 1 to 10"},
        {"rate", valore::decimale(&prove::decimale, "rate", {0, 1e6}, "expected Mbit/s, e.g. 100"),
         "fast", "invalid value \"fast\" for --rate: expected Mbit/s, e.g. 100"},
        {"busy", valore::decimale(&prove::facoltativo, "busy", {0, 1e6, true}, "expected Mbit/s"),
         "0", "invalid value \"0\" for --busy: expected Mbit/s"},
        {"idle", valore::secondi(&prove::attesa, "idle", {0, 86400, true}), "0",
         "invalid value \"0\" for --idle: expected seconds, e.g. 10 or 0.5"},
        {"warmup", valore::secondi(&prove::secondi, "warmup", {0, 3600}), "3601",
         "invalid value \"3601\" for --warmup: expected seconds, e.g. 10 or 0.5"},
        {"port", valore::porta(&prove::porta, "port"), "65536",
         "invalid value \"65536\" for --port: expected a port number from 0 to 65535"},
        {"level",
         valore::scelta<livello>(&prove::grado, "level",
                                 {{"low", livello::basso}, {"high", livello::alto}}),
         "HIGH", "invalid value \"HIGH\" for --level: expected low or high"},
        {"mode", valore::parola(&prove::parola, "mode", {"auto", "http", "tcp", "udp"}), "quic",
         "invalid value \"quic\" for --mode: expected auto, http, tcp or udp"},
        {"web", valore::interruttore(dentro, "web"), "yes",
         "invalid value \"yes\" for --web: expected on or off"},
        {"host", valore::aggiungi(&prove::elenco, "host", "expected a host name"), "",
         "invalid value \"\" for --host: expected a host name"},
    };
    for (const auto& c : casi) {
        // A fresh struct for each row, so nothing one setter writes can reach the next row's
        // comparison with the defaults.
        prove p;
        const prove prima = p;
        const auto errore = c.imposta(p, c.testo);
        EXPECT_EQ(errore.value_or(""), c.errore) << c.nome;
        // A refused value leaves the default as it was.
        EXPECT_EQ(p.conteggio, prima.conteggio) << c.nome;
        EXPECT_EQ(p.facoltativo, prima.facoltativo) << c.nome;
        EXPECT_EQ(p.dentro.acceso, prima.dentro.acceso) << c.nome;
        EXPECT_TRUE(p.elenco.empty()) << c.nome;
    }
}

// All setters write into one struct and the checks come after the last of them, so a reader that
// touched a neighbour's field would show as well.
TEST(ValoriOpzioni, AcceptedValuesLandInTheirFields) {
    prove p;
    const auto imposta = [&p](const auto& impostatore, std::string_view testo) {
        const auto errore = impostatore(p, testo);
        EXPECT_FALSE(errore) << testo << ": " << errore.value_or("");
    };
    imposta(valore::testo(&prove::testo), "a=b");
    imposta(valore::bandiera(&prove::bandiera), "");
    imposta(valore::aggiungi(&prove::elenco, "host", "expected a host name"), "a.example");
    // A second setter on the same field appends: the list must end up holding both hosts in the
    // order given.
    imposta(valore::aggiungi(&prove::elenco, "host", "expected a host name"), "b.example");
    imposta(valore::intero(&prove::conteggio, "count", 1, 10), "10");
    imposta(valore::decimale(&prove::facoltativo, "busy", {0, 1e6, true}, "e"), "2.5");
    // Milliseconds are rounded to the nearest, not cut: 0.0006 s is 1 ms, not 0.
    imposta(valore::secondi(&prove::attesa, "idle", {0, 86400}), "0.0006");
    imposta(valore::secondi(&prove::secondi, "warmup", {0, 3600}), "0.25");
    imposta(valore::porta(&prove::porta, "port"), "0");
    imposta(valore::porta(&prove::portaFacoltativa, "https-port"), "8443");
    imposta(valore::scelta<livello>(&prove::grado, "level",
                                    {{"low", livello::basso}, {"high", livello::alto}}),
            "high");
    imposta(valore::parola(&prove::parola, "mode", {"auto", "udp"}), "udp");
    imposta(valore::interruttore([](prove& q) -> bool& { return q.dentro.acceso; }, "web"), "on");

    EXPECT_EQ(p.testo, "a=b");
    EXPECT_TRUE(p.bandiera);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(p.elenco, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(p.conteggio, 10);
    EXPECT_EQ(p.facoltativo, 2.5);
    EXPECT_EQ(p.attesa, 1ms);
    EXPECT_EQ(p.secondi, 0.25);
    EXPECT_EQ(p.porta, 0);
    EXPECT_EQ(p.portaFacoltativa, 8443);
    EXPECT_EQ(p.grado, livello::alto);
    EXPECT_EQ(p.parola, "udp");
    EXPECT_TRUE(p.dentro.acceso);
}

// The listing every two-dash program prints: its own entries, then the two answers the
// engine gives for it, in the same column; and those two end the reading at once.
TEST(ValoriOpzioni, VersionAndHelpAreTheEnginesOwn) {
    // The fourth member renders the current value for the listing. It reads the struct directly,
    // so the default 0 is printed although the setter beside it accepts only 1 to 10.
    const std::vector<voce<prove>> voci = {
        {"count", "N", "how many", [](const prove& p) { return std::to_string(p.conteggio); },
         valore::intero(&prove::conteggio, "count", 1, 10)},
    };
    // 20 is the column where descriptions start: "  --count N" takes 11 characters and is padded
    // with 9 spaces, "  --help" takes 8 and gets 12.
    EXPECT_EQ(elenco(voci, prove{}, 20),
              "  --count N         how many (default: 0)\n"
              "  --version         the version\n"
              "  --help            this listing\n");

    struct caso {
        std::vector<std::string_view> argomenti;
        chiesta domanda;
    };
    // What follows the first version or help request would be an error if it were read: an unknown
    // option, 99 above the limit of 10, a stray word. When both are asked for, the first one wins.
    // The count before them is given in both forms, "--count 2" and "--count=2".
    const std::vector<caso> casi = {
        {{"--version", "--bogus"}, chiesta::versione},
        {{"--count", "2", "--version", "--count", "99"}, chiesta::versione},
        {{"--count=2", "-h", "stray"}, chiesta::aiuto},
        {{"--help", "--version"}, chiesta::aiuto},
    };
    for (const auto& c : casi) {
        prove p;
        const auto letto = leggi(c.argomenti, voci, p, [](std::string_view) {});
        EXPECT_EQ(letto.domanda, c.domanda) << c.argomenti.front();
        // The streamed text is evaluated only when the expectation fails, which is when errore
        // holds something to dereference.
        EXPECT_FALSE(letto.errore) << *letto.errore;
    }
}

}  // namespace
