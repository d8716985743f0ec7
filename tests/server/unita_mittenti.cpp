#include <gtest/gtest.h>

#include <limits>

#include "server/decisioni/mittenti.hpp"

namespace {

using namespace zorarezo::server;
using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using udp = boost::asio::ip::udp;
using orologio = std::chrono::steady_clock;

const udp::endpoint A(make_address("192.0.2.1"), 4000);
const udp::endpoint B(make_address("192.0.2.1"), 4001);  // same host, another socket

protocollo::Pacchetto su(std::uint64_t sequenza, std::int64_t istante) {
    protocollo::Pacchetto p;
    p.Tipo = protocollo::TipoSu;
    p.Sequenza = sequenza;
    p.Istante = istante;
    return p;
}

TEST(Mittenti, OrderLossAndBytes) {
    mittenti m(10, 30s);
    const auto t = orologio::now();
    for (const std::uint64_t s : {0, 1, 2, 5, 3, 4, 5}) {
        m.su(A, su(s, 1000), 1400, 2000, t);
    }
    m.su(B, su(9, 1000), 100, 2000, t);
    const auto r = m.fine(A, t);
    // 3 and 4 arrive after 5; a repeat of the highest is not out of order.
    EXPECT_EQ(r.conto, (protocollo::Conto{7, 6, 2, 0, 7 * 1400}));
    EXPECT_EQ(m.fine(B, t).conto, (protocollo::Conto{1, 10, 0, 0, 100}));
}

TEST(Mittenti, JitterFollowsTransitDifferences) {
    mittenti m(10, 30s);
    const auto t = orologio::now();
    // Transits 1000, 1000, 3000, 2000 ns (arrival minus send time, clocks offset).
    const std::vector<std::pair<std::int64_t, std::int64_t>> pacchetti = {
        {5'000, 6'000}, {6'000, 7'000}, {7'000, 10'000}, {8'000, 10'000}};
    std::uint64_t n = 0;
    for (const auto& [inviato, arrivato] : pacchetti) {
        m.su(A, su(n++, inviato), 1400, arrivato, t);
    }
    double atteso = protocollo::AggiornaJitter(0, 0);
    atteso = protocollo::AggiornaJitter(atteso, 2000);
    atteso = protocollo::AggiornaJitter(atteso, -1000);
    EXPECT_EQ(m.fine(A, t).conto.JitterNs, static_cast<std::uint64_t>(atteso));
    EXPECT_GT(atteso, 100.0);
}

TEST(Mittenti, ForgedSendTimesWrapInsteadOfOverflowing) {
    mittenti m(10, 30s);
    const auto t = orologio::now();
    constexpr auto massimo = std::numeric_limits<std::int64_t>::max();
    constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
    // Transits 0 - max, 0 - min and 1 - min wrap to min + 1, min, min + 1: each one
    // nanosecond from the last, as two clocks that agree would have it.
    m.su(A, su(0, massimo), 1400, 0, t);
    m.su(A, su(1, minimo), 1400, 0, t);
    m.su(A, su(2, minimo), 1400, 1, t);
    const auto conto = m.fine(A, t).conto;
    EXPECT_EQ(conto.Ricevuti, 3u);
    double atteso = protocollo::AggiornaJitter(0, -1);
    atteso = protocollo::AggiornaJitter(atteso, 1);
    EXPECT_EQ(conto.JitterNs, static_cast<std::uint64_t>(atteso));
}

TEST(Mittenti, RepeatedEndGivesTheSameCountAndIsLoggedOnce) {
    mittenti m(10, 30s);
    const auto t = orologio::now();
    m.su(A, su(0, 1), 1400, 2, t);
    const auto prima = m.fine(A, t);
    const auto seconda = m.fine(A, t + 1s);
    EXPECT_EQ(prima.conto, seconda.conto);
    EXPECT_TRUE(prima.daRegistrare.has_value());
    EXPECT_FALSE(seconda.daRegistrare.has_value());
    EXPECT_EQ(m.fine(B, t).conto, protocollo::Conto{});  // never seen: zeros
    EXPECT_EQ(m.quanti(), 1u);                           // and not remembered
}

TEST(Mittenti, IdleSendersExpireAndTheTableIsBounded) {
    mittenti m(2, 10s);
    const auto t = orologio::now();
    EXPECT_TRUE(m.su(A, su(0, 1), 1400, 2, t));
    EXPECT_TRUE(m.eco(B, 1400, t + 5s));
    const udp::endpoint C(make_address("192.0.2.9"), 1);
    EXPECT_FALSE(m.su(C, su(0, 1), 1400, 2, t + 4s)) << "full, nobody idle long enough";
    EXPECT_TRUE(m.su(C, su(0, 1), 1400, 2, t + 6s)) << "A, quiet for 6 s, made room";

    // A went for C but is still logged; B expired.
    const auto via = m.scadute(t + 15s);
    ASSERT_EQ(via.size(), 2u);
    EXPECT_EQ(via[0].first, A);
    EXPECT_EQ(via[0].second.ricezione.Ricevuti, 1u);
    EXPECT_EQ(via[1].first, B);
    EXPECT_EQ(via[1].second.echi, 1u);
    EXPECT_EQ(m.quanti(), 1u);
}

// The measured attack: forged tokenless senders as many as the table holds, all still
// sending. A client with a token is counted in full; a tokenless newcomer is not.
TEST(Mittenti, ForgedSendersCannotCrowdOutATokenBearer) {
    mittenti m(8, 30s, 2);
    const auto t = orologio::now();
    for (unsigned short i = 0; i < 20; ++i) {
        const udp::endpoint falso(make_address("198.51.100." + std::to_string(i / 3)), 1024 + i);
        m.su(falso, su(0, 1), 40, 2, t);
    }
    EXPECT_EQ(m.quanti(), 8u) << "2 ports per address, 8 in the tokenless pool";
    const udp::endpoint altro(make_address("203.0.113.9"), 5000);
    EXPECT_FALSE(m.su(altro, su(0, 1), 1400, 2, t + 1s)) << "tokenless pool full";
    for (std::uint64_t n = 0; n < 100; ++n) {
        ASSERT_TRUE(m.su(A, su(n, 1), 1400, 2, t + 1s, "gettone")) << n;
    }
    EXPECT_TRUE(m.provato(A, "gettone"));
    EXPECT_FALSE(m.provato(A, "altro"));
    EXPECT_FALSE(m.provato(altro, "gettone"));
    EXPECT_EQ(m.fine(A, t + 1s).conto.Ricevuti, 100u);
}

TEST(Mittenti, PerAddressQuotaInEachPool) {
    mittenti m(100, 30s, 2);
    const auto t = orologio::now();
    const auto da = [](unsigned short porta) {
        return udp::endpoint(make_address("::ffff:192.0.2.1"), porta);
    };
    EXPECT_TRUE(m.eco(da(1), 40, t));
    EXPECT_TRUE(m.eco(A, 40, t)) << "the same host without the dual-stack prefix";
    EXPECT_FALSE(m.eco(da(3), 40, t)) << "a third port of one address";
    EXPECT_TRUE(m.eco(da(3), 40, t, "g"));
    EXPECT_TRUE(m.eco(da(4), 40, t, "g"));
    EXPECT_FALSE(m.eco(da(5), 40, t, "g"));
    // A tokenless sender that shows a token later moves over when the token pool has
    // room for its address, and stays where it was otherwise.
    EXPECT_TRUE(m.eco(da(1), 40, t, "g"));
    EXPECT_FALSE(m.provato(da(1), "g")) << "token pool's quota is taken";
    mittenti n(100, 30s, 1);
    EXPECT_TRUE(n.eco(da(1), 40, t));
    EXPECT_TRUE(n.eco(da(1), 40, t, "g"));
    EXPECT_TRUE(n.provato(da(1), "g"));
    EXPECT_TRUE(n.eco(da(2), 40, t)) << "its tokenless place came free";
    EXPECT_EQ(n.quanti(), 2u);
}

TEST(Mittenti, UploadPastTheDurationCapIsNotCounted) {
    mittenti m(10, 30s, 32, 2s);
    const auto t = orologio::now();
    EXPECT_TRUE(m.su(A, su(0, 1), 1400, 2, t));
    EXPECT_TRUE(m.su(A, su(1, 1), 1400, 2, t + 2s + mittenti::TolleranzaDurata));
    EXPECT_FALSE(m.su(A, su(2, 1), 1400, 2, t + 2s + mittenti::TolleranzaDurata + 1ms));
    const auto r = m.fine(A, t + 3s);
    EXPECT_EQ(r.conto.Ricevuti, 2u);
    EXPECT_EQ(r.conto.Byte, 2800u);
}

}  // namespace
