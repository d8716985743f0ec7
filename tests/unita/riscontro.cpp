// Upload progress by acknowledged bytes: the base of what went before the body, the bound of
// what was handed over, and a progress that never goes down, on one connection and across a
// stream's successive connections.
#include "zorarezo/misure/riscontro.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using zorarezo::avanzamentoInvio;
using zorarezo::riscontro;

struct lettura {
    std::optional<std::int64_t> riscontrati;
    std::int64_t consegnati;
    std::int64_t atteso;
};

TEST(Riscontro, ProgressFollowsTheAcknowledgementsWithinItsBounds) {
    struct caso {
        std::string nome;
        std::int64_t base;
        std::vector<lettura> letture;
    };
    const std::vector<caso> casi{
        {"the base is not upload", 300, {{{300}, 0, 0}, {{1300}, 5000, 1000}}},
        {"headers not yet acknowledged count nothing", 300, {{{120}, 4096, 0}, {{300}, 4096, 0}}},
        {"never more than was handed over (TLS records, chunk framing)",
         100,
         {{{1124}, 1000, 1000}, {{2200}, 2000, 2000}}},
        {"never down", 0, {{{5000}, 9000, 5000}, {{4000}, 9000, 5000}, {{0}, 9000, 5000}}},
        {"never down when the bound shrinks under it",
         0,
         {{{5000}, 9000, 5000}, {{6000}, 100, 5000}}},
        {"without a reading, what was handed over",
         300,
         {{std::nullopt, 700, 700}, {std::nullopt, 1500, 1500}}},
        {"a reading after the fallback does not take back",
         0,
         {{std::nullopt, 2000, 2000}, {{1500}, 3000, 2000}, {{2500}, 3000, 2500}}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        riscontro r(c.base);
        for (std::size_t i = 0; i < c.letture.size(); ++i) {
            const auto& l = c.letture[i];
            EXPECT_EQ(r.aggiorna(l.riscontrati, l.consegnati), l.atteso) << "reading " << i;
            EXPECT_EQ(r.contati(), l.atteso);
        }
    }
}

// Without a known socket (a library that does not tell, a system without the figures) the
// streams count what they handed over; a stream's connections add up, and a connection
// detached keeps what it had.
TEST(AvanzamentoInvio, StreamsAndTheirConnectionsAddUp) {
    avanzamentoInvio a;
    const auto f1 = a.nuovoFlusso();
    const auto f2 = a.nuovoFlusso();
    EXPECT_EQ(a.totale(), 0);
    a.consegnati(f1, 500);  // before any connection: not on the line, not counted
    EXPECT_EQ(a.totale(), 0);

    a.collega(f1, zorarezo::rete::nessuna);
    a.consegnati(f1, 1000);
    a.collega(f2, zorarezo::rete::nessuna);
    a.consegnati(f2, 300);
    EXPECT_EQ(a.totale(), 1300);

    a.collega(f1, zorarezo::rete::nessuna);  // the next request, on a new connection
    a.consegnati(f1, 200);
    EXPECT_EQ(a.totale(), 1500);

    a.scollega(f2, zorarezo::rete::nessuna);  // an unknown socket's close is not this one's
    a.consegnati(f2, 100);
    EXPECT_EQ(a.totale(), 1600);
}

}  // namespace
