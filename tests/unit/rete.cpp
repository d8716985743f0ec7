#include "zorarezo/rete.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

namespace {
using namespace zorarezo;

TEST(Rete, SplitAndJoinAddresses) {
    EXPECT_EQ(rete::dividi("127.0.0.1:8081")->ospite, "127.0.0.1");
    EXPECT_EQ(rete::dividi("[::1]:8081")->ospite, "::1");
    EXPECT_EQ(rete::dividi("[::1]:8081")->porta, "8081");
    EXPECT_FALSE(rete::dividi("host"));
    EXPECT_FALSE(rete::dividi("[::1]"));
    EXPECT_EQ(rete::unisci("::1", 8081), "[::1]:8081");
    EXPECT_EQ(rete::unisci("h", 70000), "h:70000");
}

TEST(Rete, PortsOutsideTheRangeNeverConnect) {
    const auto scadenza = orologio::now() + std::chrono::seconds(2);
    for (const char* a : {"127.0.0.1:70000", "127.0.0.1:http", "127.0.0.1:", "127.0.0.1:-1"}) {
        const auto c = rete::connettiTCP(a, scadenza);
        EXPECT_FALSE(c.sock.valida()) << a;
        EXPECT_FALSE(c.errore.empty()) << a;
    }
}

// A passed deadline fails the read although datagrams are waiting: a flood of replies
// that are not the awaited one must not keep a reader going.
TEST(Rete, DatagramReadHonoursAPassedDeadline) {
    int coppia[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, coppia), 0);
    rete::presa a(coppia[0]), b(coppia[1]);
    const std::vector<std::uint8_t> dato(40, 7);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rete::scriviDatagramma(b, dato).errore.empty());
    std::vector<std::uint8_t> buffer(1400);
    const auto ora = rete::leggiDatagramma(a, buffer, orologio::now() + std::chrono::seconds(1));
    EXPECT_EQ(ora.byte, 40);
    const auto tardi = rete::leggiDatagramma(a, buffer, orologio::now());
    EXPECT_EQ(tardi.byte, 0);
    EXPECT_EQ(tardi.errore, "read: i/o timeout");
}

}  // namespace
