// Readers that went away: a closed standard output (`zorarezo -json | head -c0`), or both
// outputs closed, cost the writes and nothing else; the exit status is the run's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "grezzo_finto.hpp"
#include "http_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono_literals;

TEST(UsciteChiuse, ExitStatusIsTheRunsOwn) {
    // One server outlives the whole table: the three cases that expect 0 run against it in turn,
    // so its handlers are set before the first client starts.
    prova::serverHTTPFinto s;
    prova::serverCompleto(s, R"({"nodo":"n","tuo_ip":"i","porta_grezza":0})");
    const std::string irraggiungibile = "http://127.0.0.1:" + std::to_string(prova::portaChiusa());
    struct caso {
        const char* nome;
        std::vector<std::string> argomenti;
        // Standard output comes first, then standard error: {true, false} closes only the former.
        prova::lettoriChiusi chiusi;
        int stato;
    };
    const std::vector<caso> casi = {
        {"record, output closed", {"-server", s.url(), "-json"}, {true, false}, 0},
        {"report, output closed", {"-server", s.url()}, {true, false}, 0},
        {"report, both closed", {"-server", s.url()}, {true, true}, 0},
        {"fatal error, both closed", {"-server", irraggiungibile}, {true, true}, 1},
        {"fatal error, output closed", {"-server", irraggiungibile, "-json"}, {true, false}, 1},
        {"option error, both closed", {"-time", "x"}, {true, true}, 2},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        auto argomenti = c.argomenti;
        // These go after the case's own options, so the last case runs with "-time x" and later
        // "-time 1"; it still expects 2, so the valid value must not hide the bad one.
        for (const char* a : {"-mode", "http", "-time", "1", "-warmup", "0"}) {
            argomenti.push_back(a);
        }
        const auto e = prova::eseguiClient(argomenti, 30s, c.chiusi);
        // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process;
        // that would give -1, which no case expects.
        EXPECT_EQ(e.stato, c.stato) << "-1: killed by a signal; " << e.err;
    }
}

}  // namespace
