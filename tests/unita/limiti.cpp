// The caps a server announces against the settings of a test: which one a test would
// pass, and the words each program uses for it.
#include "zorarezo/programma/limiti.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorarezo;

TEST(LimitiServer, TheFirstCapPassedAndItsValue) {
    struct caso {
        const char* perche;
        std::int64_t tempo;
        std::string modo;
        std::int64_t banda;
        // An empty cap means the server announced none, so no setting can exceed it: a time of
        // 100000 passes.
        std::optional<double> durataMassima;
        std::optional<double> bandaMassima;
        std::optional<limiteServer> atteso;
        // The default serves the rows that expect no cap to be passed; the loop moves on before
        // comparing it for them.
        double massimo = 0;
    };
    // The settings are whole numbers and the caps may be fractions, so the comparison has to keep
    // the fraction: with a cap of 2.5 a time of 3 is over and 2 is not. Cutting the cap to 2 first
    // would still sort these two rows, but the reported value must be 2.5 as well. A setting equal
    // to its cap is allowed.
    const std::vector<caso> casi = {
        {"at the cap", 30, "auto", 100, 30, std::nullopt, std::nullopt},
        {"one over", 31, "auto", 100, 30, std::nullopt, limiteServer::durata, 30},
        {"over a fractional cap", 3, "http", 100, 2.5, std::nullopt, limiteServer::durata, 2.5},
        {"under a fractional cap", 2, "http", 100, 2.5, std::nullopt, std::nullopt},
        {"nothing announced", 100000, "udp", 100000, std::nullopt, std::nullopt, std::nullopt},
        {"rate over in udp", 10, "udp", 51, 60, 50, limiteServer::bandaUDP, 50},
        {"rate at the cap", 10, "udp", 50, 60, 50, std::nullopt},
        {"rate is no matter outside udp", 10, "tcp", 500, 60, 50, std::nullopt},
        {"both over: the length first", 61, "udp", 51, 60, 50, limiteServer::durata, 60},
        {"a cap below one", 1, "udp", 1, 60, 0.5, limiteServer::bandaUDP, 0.5},
    };
    for (const auto& c : casi) {
        opzioni o;
        o.tempo = c.tempo;
        o.modo = c.modo;
        o.banda = c.banda;
        infoServer info;
        info.durataMassima = c.durataMassima;
        info.bandaUDPMassima = c.bandaMassima;
        const auto s = oltreLimiti(o, info);
        // A mismatch ends the test here, so past the next line both optionals are known to hold a
        // value and can be dereferenced.
        ASSERT_EQ(s.has_value(), c.atteso.has_value()) << c.perche;
        if (!s) continue;
        EXPECT_EQ(s->limite, *c.atteso) << c.perche;
        EXPECT_EQ(s->massimo, c.massimo) << c.perche;
    }
}

// The cap as announced and the largest whole value within it, under the option's name as
// the program spells it.
TEST(LimitiServer, EachProgramNamesItsOwnOption) {
    struct caso {
        superamento s;
        std::string_view trattino;
        std::string testo;
    };
    // The suggested value is the cap rounded down, since rounding 2.5 up to 3 would exceed it
    // again. A cap below one therefore suggests 0, while 50 stays 50 and is printed without
    // decimals.
    const std::vector<caso> casi = {
        {{limiteServer::durata, 2.5},
         "-",
         "the server allows tests of at most 2.5 s: use -time 2 or less"},
        {{limiteServer::durata, 2.5},
         "--",
         "the server allows tests of at most 2.5 s: use --time 2 or less"},
        {{limiteServer::bandaUDP, 0.5},
         "-",
         "the server allows UDP rates of at most 0.5 Mbit/s: use -rate 0 or less"},
        {{limiteServer::bandaUDP, 50},
         "--",
         "the server allows UDP rates of at most 50 Mbit/s: use --rate 50 or less"},
    };
    for (const auto& c : casi) EXPECT_EQ(testoSuperamento(c.s, c.trattino), c.testo);
}

}  // namespace
