#include "protocollo/protocollo.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace protocollo;
using namespace std::chrono_literals;

std::vector<std::uint8_t> pacchettoValido(std::size_t lunghezza) {
    std::vector<std::uint8_t> b(lunghezza, 0);
    Pacchetto{TipoPing, 7, 0, 0, 0ns}.Scrivi(b);
    return b;
}

TEST(Intestazione, UploadOfTenSeconds) {
    const auto h = Intestazione(Su, 10s);
    const std::array<std::uint8_t, 16> atteso{'Z', 'O', 'V', 'S', 1, 'U', 0,    0,
                                              0,   0,   0,   0,   0, 0,   0x27, 0x10};
    EXPECT_EQ(h, atteso);
    EXPECT_EQ(Intestazione(Giu, 1999999ns)[15], 1);
}

TEST(Pacchetto, RoundTripAndUntouchedBytes) {
    std::vector<std::uint8_t> b(LunghezzaDatagramma, 0);
    b[6] = 0xAA;
    b[40] = 0xBB;
    const Pacchetto p{TipoSu, 0x0102030405060708ULL, -5, 100'000'000, 10s};
    p.Scrivi(b);
    EXPECT_EQ(b[6], 0xAA);
    EXPECT_EQ(b[40], 0xBB);
    EXPECT_EQ(LeggiU64(b, 32), 10000u);
    const auto letto = Leggi(b);
    ASSERT_TRUE(letto);
    EXPECT_EQ(*letto, p);
}

TEST(Pacchetto, EchoProbeHasZerosOutsideItsFields) {
    const auto b = pacchettoValido(LunghezzaDatagramma);
    for (std::size_t i : {6u, 7u}) EXPECT_EQ(b[i], 0) << i;
    for (std::size_t i = 16; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(Leggi, AcceptsAndRejects) {
    const auto quaranta = pacchettoValido(40);
    EXPECT_FALSE(Leggi(std::span(quaranta).first(39)));
    EXPECT_TRUE(Leggi(pacchettoValido(40)));
    auto b = pacchettoValido(40);
    b[0] = 'X';
    EXPECT_FALSE(Leggi(b));
    for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{2}}) {
        b = pacchettoValido(40);
        b[4] = v;
        EXPECT_FALSE(Leggi(b)) << int(v);
    }
    for (std::uint8_t tipo : {std::uint8_t{'C'}, std::uint8_t{'Z'}, std::uint8_t{0}}) {
        b = pacchettoValido(40);
        b[5] = tipo;
        ASSERT_TRUE(Leggi(b));
        EXPECT_EQ(Leggi(b)->Tipo, tipo);
    }
}

TEST(Leggi, PeriodoFromMilliseconds) {
    auto b = pacchettoValido(40);
    ScriviU64(b, 32, 250);
    EXPECT_EQ(Leggi(b)->Periodo, 250ms);
    ScriviU64(b, 32, ~0ULL);  // absurd values wrap, they do not overflow
    EXPECT_TRUE(Leggi(b));
}

TEST(LeggiConto, AcceptsAndRejects) {
    std::vector<std::uint8_t> b(48);
    ScriviConto(Conto{995, 1000, 2, 1'500'000, 12'500'000}, b);
    b[4] = 9;  // version not examined
    const auto c = LeggiConto(b);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (Conto{995, 1000, 2, 1'500'000, 12'500'000}));
    EXPECT_FALSE(LeggiConto(std::span(b).first(47)));
    b[5] = 'P';
    EXPECT_FALSE(LeggiConto(b));
}

TEST(LeggiIntestazione, ServerSide) {
    auto h = Intestazione(Giu, 10s);
    ASSERT_TRUE(LeggiIntestazione(h));
    EXPECT_EQ(LeggiIntestazione(h)->durata, 10s);
    h[5] = 'X';
    EXPECT_FALSE(LeggiIntestazione(h));
    h = Intestazione(Su, 1s);
    h[4] = 2;
    EXPECT_FALSE(LeggiIntestazione(h));
}

TEST(AggiornaJitter, Rfc3550Step) {
    EXPECT_DOUBLE_EQ(AggiornaJitter(0, 2'000'000), 125'000);
    EXPECT_DOUBLE_EQ(AggiornaJitter(125'000, -1'000'000), 179'687.5);
    EXPECT_DOUBLE_EQ(AggiornaJitter(0, -1'000'000), AggiornaJitter(0, 1'000'000));
}

}  // namespace
