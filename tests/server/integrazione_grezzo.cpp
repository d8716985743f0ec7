#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "../lentezza.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

std::array<std::uint8_t, 16> testa(protocollo::Direzione d, std::chrono::milliseconds durata) {
    return protocollo::Intestazione(d, durata);
}

class GrezzoTCP : public ::testing::Test {
  protected:
    // The idle limit is longer than any pause of these peers before their count.
    serverAvviato server_{
        {"--grace", "0.2", "--max-duration", "2", "--idle-timeout", "1.5", "--drain-timeout", "2"}};
};

TEST_F(GrezzoTCP, DownloadSendsZerosForTheDurationPlusGraceThenCloses) {
    const auto s = connettiTCP(server_.grezzo);
    ASSERT_TRUE(inviaTutto(s, testa(protocollo::Giu, 1000ms)));
    const auto inizio = orologio::now();
    const auto r = leggiFinoAllaFine(s);
    const auto durata = orologio::now() - inizio;
    EXPECT_EQ(r.fine, fineLettura::chiusura);
    EXPECT_GT(r.quanti, 1'000'000u);
    EXPECT_EQ(r.nonZero, 0u);
    EXPECT_GE(durata, 1100ms);
    EXPECT_LT(durata, prova::entro(1200ms, 1300ms));
    EXPECT_TRUE(server_.attendiTesto("kind=tcp-down", entro(0ms, 2s)));
}

TEST_F(GrezzoTCP, DownloadLongerThanTheCapIsCut) {
    const auto s = connettiTCP(server_.grezzo);
    ASSERT_TRUE(inviaTutto(s, testa(protocollo::Giu, 60'000ms)));
    const auto inizio = orologio::now();
    EXPECT_EQ(leggiFinoAllaFine(s).fine, fineLettura::chiusura);
    EXPECT_LT(orologio::now() - inizio, prova::entro(2200ms, 1300ms));  // cap 2 s + grace 0.2 s
}

TEST_F(GrezzoTCP, UploadCountIsExactlyTheBytesOfThatConnectionAndDrainingGoesOn) {
    // Another upload at the same time must not leak into this connection's count.
    const auto altro = connettiTCP(server_.grezzo);
    ASSERT_TRUE(inviaTutto(altro, testa(protocollo::Su, 1000ms)));
    ASSERT_TRUE(inviaTutto(altro, std::vector<std::uint8_t>(777'777)));

    const auto s = connettiTCP(server_.grezzo);
    ASSERT_TRUE(inviaTutto(s, testa(protocollo::Su, 1000ms)));
    const std::vector<std::uint8_t> blocco(1 << 20);
    std::uint64_t inviati = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(inviaTutto(s, blocco));
        inviati += blocco.size();
    }
    ASSERT_TRUE(inviaTutto(s, std::span(blocco).first(12345)));
    inviati += 12345;

    const auto conto = leggiEsatti(s, 8);
    ASSERT_TRUE(conto.has_value());
    EXPECT_EQ(protocollo::LeggiU64(*conto, 0), inviati);
    // Still read after the count: 16 MiB cannot sit in the socket buffers alone.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(inviaTutto(s, blocco)) << i;
    }
}

TEST_F(GrezzoTCP, UploadCountComesAfterTheAnnouncedDuration) {
    const auto s = connettiTCP(server_.grezzo);
    const auto inizio = orologio::now();
    ASSERT_TRUE(inviaTutto(s, testa(protocollo::Su, 800ms)));
    ASSERT_TRUE(inviaTutto(s, std::vector<std::uint8_t>(1000)));
    const auto conto = leggiEsatti(s, 8);
    const auto attesa = orologio::now() - inizio;
    ASSERT_TRUE(conto.has_value());
    EXPECT_EQ(protocollo::LeggiU64(*conto, 0), 1000u);
    EXPECT_GE(attesa, 780ms);
    EXPECT_LT(attesa, prova::entro(800ms, 1000ms));
}

TEST_F(GrezzoTCP, BadHeadersCloseTheConnectionAtOnce) {
    auto buona = testa(protocollo::Giu, 1000ms);
    auto magia = buona, versione = buona, direzione = buona;
    magia[0] = 'X';
    versione[4] = 2;
    direzione[5] = 'Q';
    for (const auto& h : {magia, versione, direzione}) {
        const auto s = connettiTCP(server_.grezzo, prova::entro(0ms, 3s));
        ASSERT_TRUE(inviaTutto(s, h));
        const auto inizio = orologio::now();
        const auto r = leggiFinoAllaFine(s);
        EXPECT_NE(r.fine, fineLettura::scadenza);
        EXPECT_EQ(r.quanti, 0u);
        EXPECT_LT(orologio::now() - inizio, prova::entro(0ms, 1s));
    }
}

TEST_F(GrezzoTCP, SilentOrPartialHeaderIsDroppedAfterTheIdleTimeout) {
    for (std::size_t parte : {std::size_t{0}, std::size_t{9}}) {
        const auto s = connettiTCP(server_.grezzo, prova::entro(0ms, 5s));
        const auto h = testa(protocollo::Su, 1000ms);
        ASSERT_TRUE(inviaTutto(s, std::span(h).first(parte)));
        const auto inizio = orologio::now();
        EXPECT_EQ(leggiFinoAllaFine(s).fine, fineLettura::chiusura) << parte;
        EXPECT_LT(orologio::now() - inizio, prova::entro(1500ms, 1000ms)) << parte;
    }
}

}  // namespace

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

// Raw streams that move no byte, an upload that never sends and a download that is never
// read, hold their places for the idle limit only, not for the duration they announced.
TEST(GrezzoInerte, SilentStreamsAreClosedAtTheIdleLimitAndFreeTheirPlaces) {
    serverAvviato server({"--idle-timeout", "0.5", "--max-per-address", "2", "--max-duration", "30",
                          "--drain-timeout", "30"});
    const auto muto = connettiTCP(server.grezzo, prova::entro(0ms, 5s));
    const auto sordo = connettiTCP(server.grezzo, prova::entro(0ms, 5s));
    const auto inizio = orologio::now();
    ASSERT_TRUE(inviaTutto(muto, protocollo::Intestazione(protocollo::Su, 20s)));
    ASSERT_TRUE(inviaTutto(sordo, protocollo::Intestazione(protocollo::Giu, 20s)));

    // Both places are taken while they are young: the server takes connections in as they
    // came, each with its place, so the third is asked for after both.
    const auto terzo = connettiTCP(server.grezzo, 1s);
    ASSERT_TRUE(inviaTutto(terzo, protocollo::Intestazione(protocollo::Giu, 1s)));
    EXPECT_EQ(leggiFinoAllaFine(terzo).quanti, 0u) << "a third stream was served";

    EXPECT_NE(leggiFinoAllaFine(muto).fine, fineLettura::scadenza);
    const auto chiuso = orologio::now() - inizio;
    EXPECT_GE(chiuso, 450ms);
    EXPECT_LT(chiuso, prova::entro(500ms, 1000ms));

    // The unread download has let go too: a new stream from the same address is served.
    for (const auto fine = orologio::now() + prova::entro(500ms, 1500ms);;) {
        const auto nuovo = connettiTCP(server.grezzo, 2s);
        ASSERT_TRUE(inviaTutto(nuovo, protocollo::Intestazione(protocollo::Giu, 200ms)));
        if (leggiFinoAllaFine(nuovo).quanti > 0) {
            break;
        }
        ASSERT_LT(orologio::now(), fine) << "the silent streams still hold their places";
        std::this_thread::sleep_for(50ms);
    }
}

// A stream that keeps moving, however slowly, is not idle: 1.8 s in all, longer than the
// idle limit, with no pause near it.
TEST(GrezzoInerte, SlowButSteadyUploadGetsItsCount) {
    serverAvviato server({"--idle-timeout", "1"});
    const auto s = connettiTCP(server.grezzo, prova::entro(0ms, 5s));
    ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Su, 1800ms)));
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(inviaTutto(s, std::vector<std::uint8_t>(100)));
    }
    const auto conto = leggiEsatti(s, 8);
    ASSERT_TRUE(conto.has_value());
    EXPECT_EQ(protocollo::LeggiU64(*conto, 0), 1000u);
}

}  // namespace
