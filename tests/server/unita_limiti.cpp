#include <gtest/gtest.h>

#include "server/sessioni.hpp"
#include "server/strette.hpp"

namespace {

using namespace zorarezo::server;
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
