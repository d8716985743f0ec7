#include <gtest/gtest.h>

#include <vector>

#include "comune/sessioni.hpp"
#include "server/decisioni/ritmo.hpp"
#include "server/decisioni/strette.hpp"

namespace {

using namespace zorarezo::server;
using namespace zorarezo::comune;
using namespace std::chrono_literals;
using boost::asio::ip::make_address;

TEST(Sessioni, CapsOverallAndPerAddressAndPlacesComeBack) {
    sessioni s(3, 2);
    const auto a = make_address("192.0.2.1");
    const auto a6 = make_address("::ffff:192.0.2.1");  // the same client via a dual-stack socket
    const auto b = make_address("2001:db8::1");
    auto p1 = s.chiedi(a);
    auto p2 = s.chiedi(a6);
    ASSERT_TRUE(p1 && p2);
    EXPECT_FALSE(s.chiedi(a).has_value());
    auto p3 = s.chiedi(b);
    ASSERT_TRUE(p3);
    EXPECT_FALSE(s.chiedi(make_address("192.0.2.7")).has_value()) << "overall cap";

    p1.reset();
    EXPECT_EQ(s.attive(), 2u);
    auto p4 = s.chiedi(a);
    ASSERT_TRUE(p4);
    // A moved permit is released once, by its last owner.
    permesso spostato = std::move(*p4);
    p4.reset();
    EXPECT_EQ(s.attive(), 3u);
    { permesso fine = std::move(spostato); }
    EXPECT_EQ(s.attive(), 2u);
}

TEST(Sessioni, AnIPv6ClientCountsByItsPrefix) {
    sessioni s(10, 2, 64);
    auto p1 = s.chiedi(make_address("2001:db8:1:2::1"));
    auto p2 = s.chiedi(make_address("2001:db8:1:2:ffff:ffff:ffff:ffff"));
    ASSERT_TRUE(p1 && p2);
    motivoRifiuto perche{};
    EXPECT_FALSE(s.chiedi(make_address("2001:db8:1:2::99"), &perche).has_value());
    EXPECT_EQ(perche, motivoRifiuto::perIndirizzo);
    EXPECT_TRUE(s.chiedi(make_address("2001:db8:1:3::1")).has_value()) << "the next /64";
    // IPv4 addresses, also through a dual-stack socket, still count one by one.
    auto q1 = s.chiedi(make_address("192.0.2.1"));
    auto q2 = s.chiedi(make_address("::ffff:192.0.2.1"));
    EXPECT_TRUE(q1 && q2);
    EXPECT_TRUE(s.chiedi(make_address("192.0.2.2")).has_value());

    sessioni stretta(10, 1, 56);
    auto r1 = stretta.chiedi(make_address("2001:db8:0:1100::1"));
    ASSERT_TRUE(r1);
    EXPECT_FALSE(stretta.chiedi(make_address("2001:db8:0:11ff::1")).has_value());
    EXPECT_TRUE(stretta.chiedi(make_address("2001:db8:0:1200::1")).has_value());
}

// A connection waiting between requests gives its place to a newcomer who finds none:
// its own client's oldest first, else anyone's oldest; one that got back to work does not.
TEST(Sessioni, WaitingConnectionsMakeWay) {
    sessioni s(3, 2);
    const auto a = make_address("192.0.2.1");
    const auto b = make_address("192.0.2.2");
    std::vector<int> congedati;
    auto a1 = s.chiedi(a);
    auto a2 = s.chiedi(a);
    auto b1 = s.chiedi(b);
    ASSERT_TRUE(a1 && a2 && b1);
    b1->cedibile([&] { congedati.push_back(3); });
    a1->cedibile([&] { congedati.push_back(1); });
    a2->cedibile([&] { congedati.push_back(2); });

    auto a3 = s.chiedi(a);  // a's own cap: a's oldest waiting goes, not b's older one
    ASSERT_TRUE(a3);
    EXPECT_EQ(congedati, std::vector<int>{1});
    EXPECT_FALSE(a1->riprendi());

    EXPECT_TRUE(a2->riprendi()) << "back at work before anyone needed its place";
    auto c = s.chiedi(make_address("192.0.2.3"));  // overall cap: the oldest of anyone
    ASSERT_TRUE(c);
    EXPECT_EQ(congedati, (std::vector<int>{1, 3}));
    EXPECT_FALSE(s.chiedi(make_address("192.0.2.4")).has_value()) << "nobody left waiting";

    // A place given up is not given back twice when its session ends.
    EXPECT_EQ(s.attive(), 3u);
    a1.reset();
    b1.reset();
    EXPECT_EQ(s.attive(), 3u);
    a2.reset();
    EXPECT_EQ(s.attive(), 2u);
}

TEST(Ritmo, IdleAndSlowTransfersAreToldApart) {
    using orologio = std::chrono::steady_clock;
    const auto t = orologio::time_point{} + 100s;
    struct caso {
        const char* nome;
        regoleRitmo regole;
        std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> passi;
        verdettoRitmo atteso;  // after the last step; every earlier one is `bene`
    };
    const regoleRitmo otto{8000, 5s, 15s};  // 8 kbit/s: 5000 bytes over 5 s
    const std::vector<caso> casi = {
        {"within the first window", otto, {{4900ms, 0}}, verdettoRitmo::bene},
        {"a trickle, after one window",
         otto,
         {{1s, 3}, {2500ms, 5}, {5s, 7}},
         verdettoRitmo::lento},
        {"just at the floor", otto, {{5s, 5000}, {10s, 10000}}, verdettoRitmo::bene},
        {"fast, then a trickle", otto, {{5s, 1'000'000}, {10s, 1'000'100}}, verdettoRitmo::lento},
        {"a late look asks for the time it covered", otto, {{7500ms, 7500}}, verdettoRitmo::bene},
        {"no floor, slow but moving",
         {0, 5s, 15s},
         {{10s, 1}, {20s, 2}, {30s, 3}},
         verdettoRitmo::bene},
        {"no floor, silent for the idle limit",
         {0, 5s, 15s},
         {{14s, 0}, {15s, 0}},
         verdettoRitmo::fermo},
        {"silence is idle before it is slow", {8000, 20s, 15s}, {{15s, 0}}, verdettoRitmo::fermo},
    };
    for (const auto& c : casi) {
        ritmo r(c.regole, t, 1000);
        verdettoRitmo v = verdettoRitmo::bene;
        for (std::size_t i = 0; i < c.passi.size(); ++i) {
            v = r.osserva(t + c.passi[i].first, 1000 + c.passi[i].second);
            if (i + 1 < c.passi.size()) {
                EXPECT_EQ(v, verdettoRitmo::bene) << c.nome << ", step " << i;
            }
        }
        EXPECT_EQ(v, c.atteso) << c.nome;
    }
}

TEST(Strette, RecentHandshakesOnlyAndMemoryBounded) {
    strette r(10s, 3);
    const auto t = std::chrono::steady_clock::now();
    const auto a = make_address("192.0.2.1");
    r.registra(make_address("::ffff:192.0.2.1"), t);
    EXPECT_TRUE(r.recente(a, t + 10s));
    EXPECT_FALSE(r.recente(a, t + 11s));
    EXPECT_FALSE(r.recente(make_address("192.0.2.2"), t));

    // A newer handshake of the same address renews it.
    r.registra(a, t + 20s);
    r.registra(a, t + 25s);
    EXPECT_TRUE(r.recente(a, t + 34s));

    // Beyond the bound the oldest records go first.
    strette piccola(60s, 2);
    for (int i = 1; i <= 3; ++i) {
        piccola.registra(make_address("198.51.100." + std::to_string(i)), t + i * 1s);
    }
    EXPECT_FALSE(piccola.recente(make_address("198.51.100.1"), t + 4s));
    EXPECT_TRUE(piccola.recente(make_address("198.51.100.3"), t + 4s));
}

}  // namespace
