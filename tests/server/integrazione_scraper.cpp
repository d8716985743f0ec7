// The metrics listener as an attacker on the same network sees it: silent connections,
// an address outside the allowed networks, a listener opened beyond loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

// Whether a scrape from `da` got the metrics; a short limit, as a scraper's own.
bool raschia(int porta, const std::string& da = "127.0.0.1") {
    const auto r = curl({"--max-time", "3", "--interface", da, "-o", "/dev/null", "-w",
                         "%{http_code}", "http://127.0.0.1:" + std::to_string(porta) + "/metrics"});
    return r.uscita == "200";
}

// Four silent connections from one address once took every place of the listener, and
// each held it for seconds; the scraper at another address got nothing.
TEST(Scraper, SilentConnectionsFromOneAddressDoNotBlindIt) {
    serverAvviato s({"--metrics", "127.0.0.1:0"});
    std::vector<descrittore> muti;
    for (int i = 0; i < 4; ++i) {
        muti.push_back(connettiTCP(s.metriche, 10s, "127.0.0.2"));
        ASSERT_TRUE(muti.back().valido());
    }
    int risposte = 0;
    for (int i = 0; i < 6; ++i) {
        risposte += raschia(s.metriche) ? 1 : 0;
    }
    EXPECT_EQ(risposte, 6);

    // The places beyond the address's own are closed at once, and those it holds are let
    // go soon, long before the old 5 s.
    const auto inizio = orologio::now();
    for (auto& m : muti) {
        EXPECT_EQ(leggiFinoAllaFine(m).fine, fineLettura::chiusura);
    }
    EXPECT_LT(orologio::now() - inizio, entro(2s, 4s));
}

TEST(Scraper, OnlyAllowedNetworksAreAnswered) {
    serverAvviato s(
        {"--metrics", "127.0.0.1:0", "--metrics-allow", "127.0.0.1/32", "--metrics-allow", "::1"});
    EXPECT_TRUE(raschia(s.metriche));
    EXPECT_FALSE(raschia(s.metriche, "127.0.0.2"));
    const auto altro = connettiTCP(s.metriche, 5s, "127.0.0.2");
    EXPECT_EQ(leggiFinoAllaFine(altro).quanti, 0u) << "refused at accept, unanswered";
}

TEST(Scraper, ListeningBeyondLoopbackIsWarnedOfUnlessLimited) {
    const std::string avviso = "warning: the metrics endpoint listens beyond loopback";
    struct caso {
        std::vector<std::string> argomenti;
        bool avvisato;
    };
    const std::vector<caso> casi = {
        {{"--metrics", "0.0.0.0:0"}, true},
        {{"--metrics", "127.0.0.1:0"}, false},
        {{"--metrics", "0.0.0.0:0", "--metrics-allow", "10.0.0.0/8"}, false},
    };
    for (const auto& c : casi) {
        serverAvviato s(c.argomenti);
        EXPECT_EQ(s.errori().find(avviso) != std::string::npos, c.avvisato)
            << c.argomenti[1] << "\n"
            << s.errori();
    }
}

}  // namespace
