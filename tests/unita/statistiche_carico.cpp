#include "zorarezo/carico/statistiche_carico.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numeric>
#include <sstream>
#include <utility>
#include <vector>

namespace {
using namespace zorarezo;

std::vector<double> da1a(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

// Cases shared with the browser page's tests: one table, so the two cannot drift.
struct casoVoto {
    double aumento;
    const char* testo;
};
struct casoPercentile {
    double p, atteso;
    const char* campioni;
};
#define VOTO(aumento, testo) casoVoto{aumento, testo},
#define PERCENTILE(p, atteso, campioni)
const casoVoto casiVoto[] = {
#include "../casi/carico.inc"
};
#undef VOTO
#undef PERCENTILE
#define VOTO(aumento, testo)
#define PERCENTILE(p, atteso, campioni) casoPercentile{p, atteso, campioni},
const casoPercentile casiPercentile[] = {
#include "../casi/carico.inc"
};
#undef VOTO
#undef PERCENTILE

std::vector<double> numeri(const char* testo) {
    std::istringstream in(testo);
    std::vector<double> v;
    for (double x = 0; in >> x;) v.push_back(x);
    return v;
}

// Nearest rank at floor(p·n), capped at the last sample; order of the input does not matter.
TEST(StatisticheCarico, Percentili) {
    for (const auto& c : casiPercentile) {
        EXPECT_EQ(percentile(numeri(c.campioni), c.p), c.atteso)
            << "p " << c.p << " of \"" << c.campioni << "\"";
    }
    const std::vector<double> cento = da1a(100);
    for (const auto& [p, atteso] :
         {std::pair{0.5, 51.0}, {0.9, 91.0}, {0.95, 96.0}, {0.99, 100.0}}) {
        EXPECT_EQ(percentile(cento, p), atteso) << "p " << p << " of 1..100";
    }
}

TEST(StatisticheCarico, MediaTroncataLasciaFuoriSoloOltreIl95) {
    std::vector<double> picco(39, 10.0);
    picco.push_back(1000);  // the 40th sample: above the 95th percentile (index 38)
    std::vector<double> pochi(19, 10.0);
    pochi.push_back(1000);  // with 20 the 95th percentile is the largest: nothing dropped
    const std::vector<double> uguali(50, 3.0);
    const struct {
        const char* nome;
        std::vector<double> campioni;
        double atteso;
    } casi[] = {
        {"peak dropped", picco, 10},
        {"peak kept with 20", pochi, (19 * 10.0 + 1000) / 20},
        {"ties at the threshold stay", uguali, 3},
        {"1..100 drops 97..100", da1a(100), (96.0 * 97 / 2) / 96},
        {"none", {}, 0},
    };
    for (const auto& c : casi) EXPECT_DOUBLE_EQ(mediaTroncata(c.campioni), c.atteso) << c.nome;
}

TEST(StatisticheCarico, Rpm) {
    const auto http = [](std::vector<double> tcp, std::vector<double> tls,
                         std::vector<double> richiesta, std::vector<double> propri) {
        campioniCarico c;
        c.estranee = true;
        c.connessione = std::move(tcp);
        c.cifratura = std::move(tls);
        c.richiesta = std::move(richiesta);
        c.propri = std::move(propri);
        return c;
    };
    campioniCarico grezzo;
    grezzo.propri = {10, 10, 30, 10};  // 30 is not above the 95th percentile of four
    campioniCarico grezzoVuoto;
    const struct {
        const char* nome;
        campioniCarico c;
        double atteso;
    } casi[] = {
        // 1/6·(10+20+30) + 1/2·40 = 30 ms
        {"https", http({10}, {20}, {30}, {40}), 2000},
        // plain HTTP: no handshake, 1/6·(12+18) + 1/2·14 = 12 ms
        {"http", http({12}, {}, {18}, {14}), 5000},
        {"no foreign connect", http({}, {}, {18}, {14}), 0},
        {"no foreign request", http({12}, {}, {}, {14}), 0},
        {"no self probe", http({12}, {}, {18}, {}), 0},
        {"raw: 60000 / trimmed mean of the echoes", grezzo, 60000 / 15.0},
        {"raw without answers", grezzoVuoto, 0},
        {"unmeasurably fast", http({0}, {}, {0}, {0}), 0},
    };
    for (const auto& c : casi) EXPECT_DOUBLE_EQ(rpm(c.c), c.atteso) << c.nome;
}

// Each boundary from both sides, from the shared table; not a number, which the table
// cannot hold, grades F as nothing came back.
TEST(StatisticheCarico, Voti) {
    ASSERT_GT(std::size(casiVoto), 0u);
    for (const auto& c : casiVoto) {
        EXPECT_EQ(testoVoto(votoDa(c.aumento)), c.testo) << c.aumento;
    }
    EXPECT_EQ(votoDa(std::nan("")), voto::F);
    EXPECT_EQ(votoDa(4.999), voto::Apiu);
    EXPECT_EQ(votoDa(400), voto::F);
    EXPECT_EQ(peggiore(voto::Apiu, voto::C), voto::C);
    EXPECT_EQ(peggiore(voto::F, voto::A), voto::F);
    EXPECT_EQ(peggiore(voto::B, voto::B), voto::B);
}

TEST(StatisticheCarico, RiassuntoDiUnaDirezione) {
    campioniCarico c;
    c.propri = da1a(100);  // 1..100 ms
    c.inviate = 104;
    c.perse = 4;
    const auto f = riassumiCarico(c, 20);
    EXPECT_TRUE(f.risposte);
    EXPECT_EQ(f.mediana, 51);
    EXPECT_EQ(f.p90, 91);
    EXPECT_EQ(f.p99, 100);
    EXPECT_EQ(f.aumento, 31);
    EXPECT_EQ(f.v, voto::B);
    EXPECT_DOUBLE_EQ(f.rpm, 60000 / 48.5);
    EXPECT_EQ(f.inviate, 104);
    EXPECT_EQ(f.perse, 4);

    // Every probe lost: counts, no figures, the worst grade.
    campioniCarico perse;
    perse.inviate = 7;
    perse.perse = 7;
    const auto g = riassumiCarico(perse, 1);
    EXPECT_FALSE(g.risposte);
    EXPECT_EQ(g.v, voto::F);
    EXPECT_EQ(g.perse, 7);
    EXPECT_EQ(g.rpm, 0);
}

}  // namespace
