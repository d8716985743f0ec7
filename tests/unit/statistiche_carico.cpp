#include "zorarezo/statistiche_carico.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {
using namespace zorarezo;

std::vector<double> da1a(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

// Nearest rank at floor(p·n), capped at the last sample; order of the input does not matter.
TEST(StatisticheCarico, Percentili) {
    const std::vector<double> cento = da1a(100);
    const std::vector<double> dieci = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<double> due = {20, 10};
    const std::vector<double> uno = {7.5};
    const std::vector<double> nessuno;
    const struct {
        const std::vector<double>& campioni;
        double p, atteso;
    } casi[] = {
        {cento, 0.5, 51}, {cento, 0.9, 91},  {cento, 0.99, 100}, {cento, 0.95, 96}, {dieci, 0.5, 6},
        {dieci, 0.9, 10}, {dieci, 0.99, 10}, {dieci, 1.0, 10},   {dieci, 0.0, 1},   {due, 0.5, 20},
        {uno, 0.5, 7.5},  {uno, 0.99, 7.5},  {nessuno, 0.5, 0},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(percentile(c.campioni, c.p), c.atteso)
            << "p " << c.p << " of " << c.campioni.size() << " samples";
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

// Each boundary from both sides.
TEST(StatisticheCarico, Voti) {
    const struct {
        double aumento;
        voto atteso;
        const char* testo;
    } casi[] = {
        {-3, voto::Apiu, "A+"}, {0, voto::Apiu, "A+"},        {4.999, voto::Apiu, "A+"},
        {5, voto::A, "A"},      {29.999, voto::A, "A"},       {30, voto::B, "B"},
        {59.999, voto::B, "B"}, {60, voto::C, "C"},           {199.999, voto::C, "C"},
        {200, voto::D, "D"},    {399.999, voto::D, "D"},      {400, voto::F, "F"},
        {1e9, voto::F, "F"},    {std::nan(""), voto::F, "F"},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(votoDa(c.aumento), c.atteso) << c.aumento;
        EXPECT_EQ(testoVoto(votoDa(c.aumento)), c.testo) << c.aumento;
    }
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
