// UDP echo latency against a scripted responder: what a probe looks like on the wire, which
// replies count, and that a late or stray reply costs only its own probe.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "zorarezo/misure/grezzo_udp.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using protocollo::Pacchetto;
using prova::risposte;
using prova::servizioUDP;

constexpr auto attesa = 200ms;

zorarezo::impostazioni rapide() {
    zorarezo::impostazioni imp;
    imp.attesaEco = attesa;
    imp.pausaEco = 1ms;
    return imp;
}

struct misurato {
    zorarezo::esitoEco esito;
    milliseconds durata;
};

misurato eco(const servizioUDP& s, std::int64_t sonde,
             const zorarezo::impostazioni& imp = rapide()) {
    const auto inizio = steady_clock::now();
    auto e = zorarezo::latenzaUDP({s.indirizzo(), ""}, sonde, imp);
    return {std::move(e), duration_cast<milliseconds>(steady_clock::now() - inizio)};
}

// Answers each probe with whatever `risposta` makes of it; nullopt answers nothing.
servizioUDP::comportamento rispondi(
    std::function<std::optional<std::vector<std::uint8_t>>(const Pacchetto&)> risposta) {
    return [risposta](const std::vector<std::uint8_t>& d, risposte& r) {
        const auto p = protocollo::Leggi(d);
        if (!p) return;
        if (auto dati = risposta(*p)) r.invia(std::move(*dati));
    };
}

void eIntero(double ms) {
    EXPECT_NEAR(ms * 1000, std::round(ms * 1000), 1e-6) << ms << " is not whole microseconds";
}

TEST(EcoUDP, ProbesAreNumberedZeroFilledDatagrams) {
    servizioUDP s([](const std::vector<std::uint8_t>& d, risposte& r) { r.invia(d); });
    const auto m = eco(s, 5);
    EXPECT_EQ(m.esito.errore, "");
    ASSERT_EQ(m.esito.campioni.size(), 5u);
    const auto ricevuti = s.ricevuti();
    ASSERT_EQ(ricevuti.size(), 5u);
    for (std::size_t i = 0; i < ricevuti.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& d = ricevuti[i].dati;
        ASSERT_EQ(d.size(), 1400u);
        const auto p = protocollo::Leggi(d);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Tipo, 'P');
        EXPECT_EQ(p->Sequenza, i);
        EXPECT_EQ(d[6], 0);
        EXPECT_EQ(d[7], 0);
        for (std::size_t k = 16; k < d.size(); ++k) ASSERT_EQ(d[k], 0) << "offset " << k;
    }
}

// A sample covers the round trip, in whole microseconds.
TEST(EcoUDP, SampleIsTheRoundTripInWholeMicroseconds) {
    servizioUDP s([](const std::vector<std::uint8_t>& d, risposte& r) { r.invia(d, 40ms); });
    const auto m = eco(s, 3);
    ASSERT_EQ(m.esito.campioni.size(), 3u);
    for (double c : m.esito.campioni) {
        EXPECT_GE(c, 40);
        EXPECT_LT(c, 40 + 100);
        eIntero(c);
    }
}

// Only the magic, the version and the probe's own sequence make a reply; its type does not.
TEST(EcoUDP, WhichRepliesAnswerAProbe) {
    struct caso {
        const char* nome;
        std::function<std::vector<std::uint8_t>(Pacchetto)> risposta;
        bool accettata;
    };
    const std::vector<caso> casi{
        {"echo", [](Pacchetto p) { return prova::datagramma(p); }, true},
        {"type C",
         [](Pacchetto p) {
             p.Tipo = 'C';
             return prova::datagramma(p);
         },
         true},
        {"no type at all",
         [](Pacchetto p) {
             p.Tipo = 0x07;
             return prova::datagramma(p);
         },
         true},
        {"exactly 40 bytes", [](Pacchetto p) { return prova::datagramma(p, 40); }, true},
        {"39 bytes", [](Pacchetto p) { return prova::datagramma(p, 39); }, false},
        {"wrong magic",
         [](Pacchetto p) {
             auto d = prova::datagramma(p);
             d[3] = 'S';
             return d;
         },
         false},
        {"version 2",
         [](Pacchetto p) {
             auto d = prova::datagramma(p);
             d[4] = 2;
             return d;
         },
         false},
        {"another sequence",
         [](Pacchetto p) {
             p.Sequenza += 1000;
             return prova::datagramma(p);
         },
         false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        servizioUDP s(rispondi([&](const Pacchetto& p) { return c.risposta(p); }));
        const auto m = eco(s, 3);
        if (c.accettata) {
            EXPECT_EQ(m.esito.campioni.size(), 3u);
            EXPECT_EQ(m.esito.errore, "");
        } else {
            EXPECT_TRUE(m.esito.campioni.empty());
            EXPECT_EQ(m.esito.errore, "no answer to the echo packets");
            EXPECT_GE(m.durata, 3 * attesa);
        }
    }
}

// A reply that arrives after its probe gave up, and a stray reply ahead of the right one, are
// read and dropped by whichever probe is waiting, which then still gets its own reply.
TEST(EcoUDP, LateOrStrayReplyCostsOnlyItsOwnProbe) {
    // Probe 1's reply comes after its deadline; probe 6 first gets a reply to no probe.
    servizioUDP s([](const std::vector<std::uint8_t>& d, risposte& r) {
        auto p = protocollo::Leggi(d);
        if (!p) return;
        if (p->Sequenza == 1) {
            r.invia(d, attesa + 150ms);
            return;
        }
        if (p->Sequenza == 6) {
            auto estraneo = *p;
            estraneo.Sequenza = 77;
            r.invia(prova::datagramma(estraneo));
        }
        r.invia(d);
    });
    auto imp = rapide();
    imp.pausaEco = 40ms;  // so that the late reply lands in the middle of later probes
    const auto m = eco(s, 10, imp);
    EXPECT_EQ(m.esito.errore, "");
    EXPECT_EQ(m.esito.campioni.size(), 9u) << "only probe 1 is lost";
    for (double c : m.esito.campioni) EXPECT_LT(c, 100);
}

TEST(EcoUDP, NoAnswerAtAll) {
    servizioUDP s([](const std::vector<std::uint8_t>&, risposte&) {});
    {
        SCOPED_TRACE("3 probes");
        const auto m = eco(s, 3);
        EXPECT_TRUE(m.esito.campioni.empty());
        EXPECT_EQ(m.esito.errore, "no answer to the echo packets");
        EXPECT_GE(m.durata, 3 * attesa);
        EXPECT_LT(m.durata, prova::entro(3 * attesa, 500ms));
    }
    {
        SCOPED_TRACE("no probe");
        const auto prima = s.ricevuti().size();
        const auto m = eco(s, 0);
        EXPECT_TRUE(m.esito.campioni.empty());
        EXPECT_EQ(m.esito.errore, "no answer to the echo packets");
        EXPECT_LT(m.durata, prova::entro(0ms, 100ms));
        ASSERT_TRUE(s.recinto(prova::entro(0ms, 2s)));
        EXPECT_EQ(s.ricevuti().size(), prima + 1) << "nothing but the marker";
    }
}

}  // namespace
