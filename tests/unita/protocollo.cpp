/*
 * Checks the wire format and the sending arithmetic of the speed test protocol: the 16-byte
 * header, the 40-byte packet, the 48-byte report, the token carried in a datagram's padding, the
 * receiver's counters and the pacing rules. Many tests write a buffer with one function and read
 * it back with its counterpart, then spoil one byte or shorten the span to find what the reader
 * refuses. Expected values are literals where the byte layout matters, and are chained through
 * AggiornaJitter where a series of arrivals is replayed.
 */
#include "protocollo/protocollo.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocollo/cadenza.hpp"

namespace {
using namespace protocollo;
using namespace std::chrono_literals;

// The buffer is zeroed first because Scrivi leaves some bytes alone, so anything non-zero in the
// result was put there by Scrivi. Leggi accepts the result only from 40 bytes up.
std::vector<std::uint8_t> pacchettoValido(std::size_t lunghezza) {
    std::vector<std::uint8_t> b(lunghezza, 0);
    Pacchetto{TipoPing, 7, 0, 0, 0ns}.Scrivi(b);
    return b;
}

TEST(Intestazione, UploadOfTenSeconds) {
    // The duration travels as milliseconds in the last eight bytes, high byte first: 10 s is
    // 10000, or 0x2710, so bytes 14 and 15 hold 0x27 and 0x10.
    const auto h = Intestazione(Su, 10s);
    const std::array<std::uint8_t, 16> atteso{'Z', 'O', 'V', 'S', 1, 'U', 0,    0,
                                              0,   0,   0,   0,   0, 0,   0x27, 0x10};
    EXPECT_EQ(h, atteso);
    // A part of a millisecond is cut off, not rounded: 1999999 ns gives 1.
    EXPECT_EQ(Intestazione(Giu, 1999999ns)[15], 1);
}

TEST(Pacchetto, RoundTripAndUntouchedBytes) {
    std::vector<std::uint8_t> b(LunghezzaDatagramma, 0);
    // Marks in bytes that belong to no field, one in the gap before the sequence and one just past
    // the packet, show that Scrivi skips them instead of clearing them.
    b[6] = 0xAA;
    b[40] = 0xBB;
    // The period goes out in whole milliseconds, so the comparison at the end holds only for a
    // value with no finer part, such as 10 s.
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
    // Leggi hands the type back unjudged, even 0, so its callers have to look at Tipo themselves
    // before acting on a packet.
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
    // The type byte does count here, the reverse of Leggi, which checks the version and lets any
    // of the tried types through.
    b[5] = 'P';
    EXPECT_FALSE(LeggiConto(b));
}

TEST(LeggiIntestazione, ServerSide) {
    auto h = Intestazione(Giu, 10s);
    ASSERT_TRUE(LeggiIntestazione(h));
    EXPECT_EQ(LeggiIntestazione(h)->durata, 10s);
    h[5] = 'X';
    EXPECT_FALSE(LeggiIntestazione(h));
    // A fresh header is needed: the one above already fails on its direction byte, which would
    // hide the version check.
    h = Intestazione(Su, 1s);
    h[4] = 2;
    EXPECT_FALSE(LeggiIntestazione(h));
}

TEST(AggiornaJitter, Rfc3550Step) {
    // Each step moves the estimate a sixteenth of the way towards the size of the new difference:
    // 2000000 / 16 = 125000, then 125000 + (1000000 - 125000) / 16 = 179687.5.
    EXPECT_DOUBLE_EQ(AggiornaJitter(0, 2'000'000), 125'000);
    EXPECT_DOUBLE_EQ(AggiornaJitter(125'000, -1'000'000), 179'687.5);
    EXPECT_DOUBLE_EQ(AggiornaJitter(0, -1'000'000), AggiornaJitter(0, 1'000'000));
}

TEST(Gettone, WrittenAndReadInThePadding) {
    const std::string massimo(GettoneMassimo, '_');
    struct caso {
        const char* nome;
        std::string gettone;
        std::size_t lunghezza;  // of the datagram
        bool scritto;
    };
    // A token takes one length byte plus its characters, so "abc" needs 4 bytes from
    // PosizioneGettone on. A refused token, whether for its length, its characters or lack of
    // room, must leave the datagram as it was.
    const std::vector<caso> casi = {
        {"usual", "aB3-_z09", LunghezzaDatagramma, true},
        {"longest", massimo, LunghezzaDatagramma, true},
        {"just fits", "abc", PosizioneGettone + 4, true},
        {"one byte short", "abc", PosizioneGettone + 3, false},
        {"too long", massimo + "a", LunghezzaDatagramma, false},
        {"empty", "", LunghezzaDatagramma, false},
        {"padding character", "abc=", LunghezzaDatagramma, false},
        {"plus and slash", "a+b/", LunghezzaDatagramma, false},
        {"a NUL", std::string("ab\0c", 4), LunghezzaDatagramma, false},
        {"non-ASCII", "caf\xc3\xa9", LunghezzaDatagramma, false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        std::vector<std::uint8_t> d(c.lunghezza);
        Pacchetto{TipoSu, 9, 1, 2, std::chrono::milliseconds(3)}.Scrivi(d);
        const auto prima = d;
        EXPECT_EQ(ScriviGettone(d, c.gettone), c.scritto);
        if (!c.scritto) {
            EXPECT_EQ(d, prima) << "nothing written";
            // The padding starts zeroed, and a length byte of 0 reads as no token.
            EXPECT_EQ(LeggiGettone(d), "");
            continue;
        }
        EXPECT_EQ(LeggiGettone(d), c.gettone);
        // The packet in front is untouched: a server that does not look sees the same.
        EXPECT_EQ(Leggi(d), Leggi(prima));
    }
}

TEST(Gettone, MalformedPaddingReadsAsNone) {
    struct caso {
        const char* nome;
        std::vector<std::uint8_t> coda;  // bytes from offset 40 on
    };
    const std::vector<caso> casi = {
        {"the 40-byte packet alone", {}},
        {"zero length", {0, 'a', 'b'}},
        {"length beyond the datagram", {5, 'a', 'b', 'c', 'd'}},
        {"length beyond the longest token", {65, 'a'}},
        {"invalid character", {3, 'a', '=', 'c'}},
    };
    for (const auto& c : casi) {
        std::vector<std::uint8_t> d(LunghezzaPacchetto);
        Pacchetto{TipoPing, 1, 0, 0, {}}.Scrivi(d);
        d.insert(d.end(), c.coda.begin(), c.coda.end());
        EXPECT_EQ(LeggiGettone(d), "") << c.nome;
    }
    // In the table the length 65 also runs past the datagram's end. Here all 65 characters are
    // present and valid, so only the limit on the token's length can refuse it.
    std::vector<std::uint8_t> lungo(LunghezzaPacchetto + 1 + 65, 'a');
    lungo[LunghezzaPacchetto] = 65;
    EXPECT_EQ(LeggiGettone(lungo), "");
}

TEST(Ricezione, CountsOrderBytesAndTransitJitter) {
    struct arrivo {
        std::uint64_t sequenza;
        std::int64_t inviato;
        std::int64_t arrivato;
        std::size_t lunghezza;
    };
    // Transits 1000, 1000, 3000, 2000, 2000 ns; 3 arrives after 4, 4 comes twice.
    const std::vector<arrivo> arrivi = {
        {0, 5'000, 6'000, 1400}, {1, 6'000, 7'000, 1400},  {4, 7'000, 10'000, 1400},
        {3, 8'000, 10'000, 100}, {4, 9'000, 11'000, 1400},
    };
    Ricezione r;
    for (const auto& a : arrivi) {
        r.Conta(Pacchetto{TipoSu, a.sequenza, a.inviato, 0, {}}, a.lunghezza, a.arrivato);
    }
    EXPECT_EQ(r.Ricevuti, 5u);
    EXPECT_EQ(r.Byte, 4u * 1400 + 100);
    EXPECT_EQ(r.Massima, 4u);
    EXPECT_EQ(r.Disordine, 1u) << "a repeat of the highest is not out of order";
    // The first arrival has no earlier transit to compare with, so five arrivals give four steps,
    // with differences 0, 2000, -1000 and 0, taken in order of arrival and not of sequence.
    double atteso = AggiornaJitter(0, 0);
    atteso = AggiornaJitter(atteso, 2000);
    atteso = AggiornaJitter(atteso, -1000);
    atteso = AggiornaJitter(atteso, 0);
    EXPECT_DOUBLE_EQ(r.Jitter, atteso);
}

TEST(Ricezione, ForgedSendTimesWrapInsteadOfOverflowing) {
    Ricezione r;
    constexpr auto massimo = std::numeric_limits<std::int64_t>::max();
    constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
    // Transit is arrival minus sending, modulo 2^64. The first is minimo + 1, the second wraps to
    // minimo, the third wraps to minimo + 1, so the differences are -1 and then 1.
    r.Conta(Pacchetto{TipoSu, 0, massimo, 0, {}}, 1400, 0);
    r.Conta(Pacchetto{TipoSu, 1, minimo, 0, {}}, 1400, 0);
    r.Conta(Pacchetto{TipoSu, ~std::uint64_t{0}, minimo, 0, {}}, 1400, 1);
    EXPECT_EQ(r.Massima, ~std::uint64_t{0});
    EXPECT_DOUBLE_EQ(r.Jitter, AggiornaJitter(AggiornaJitter(0, -1), 1));
}

// Both ends' pacing rules at the rates that matter: below one datagram a tick, at the
// tick boundaries, and far past where rate × nanoseconds would overflow 64 bits.
TEST(Cadenza, ClientsWholeDatagramsPerTickAndServersExactPace) {
    struct caso {
        std::uint64_t mbit, perTick;
    };
    // A datagram is 1400 bytes, or 11200 bits, and a tick lasts 1 ms, so one datagram a tick is
    // 11.2 Mbit/s. The count is cut to a whole number but never below one: 100 Mbit/s gives 8.9,
    // so 8, and 0 still gives 1. BitOffertiSu is the rate that results, 89.6 Mbit/s for a request
    // of 100.
    for (const auto& c : {caso{100, 8}, caso{1000, 89}, caso{23, 2}, caso{22, 1}, caso{10, 1},
                          caso{1, 1}, caso{0, 1}}) {
        EXPECT_EQ(PacchettiPerTick(c.mbit * 1'000'000), c.perTick) << c.mbit;
        EXPECT_EQ(BitOffertiSu(c.mbit * 1'000'000), c.perTick * 11'200'000) << c.mbit;
    }

    struct dovuti {
        std::uint64_t bit;
        std::chrono::nanoseconds trascorso;
        std::uint64_t pacchetti;
    };
    // The server's count is rate times elapsed time over 11200 bits, rounded down: 999 us at 11.2
    // Mbit/s is still 0, and a negative time owes nothing. In the last case the product is 3.6e24,
    // far above what 64 bits hold, yet the result must be exact.
    for (const auto& d :
         {dovuti{11'200'000, 1s, 1000}, dovuti{11'200'000, 1ms, 1}, dovuti{11'200'000, 999us, 0},
          dovuti{0, 10s, 0}, dovuti{1'000'000'000, -5ms, 0},
          dovuti{1'000'000'000'000, 3600s, 321'428'571'428}}) {
        EXPECT_EQ(PacchettiDovuti(d.bit, d.trascorso), d.pacchetti)
            << d.bit << " bit/s after " << d.trascorso.count() << " ns";
    }
}

}  // namespace
