#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "protocollo/protocollo.hpp"
#include "server/decisioni/freno.hpp"
#include "server/decisioni/gettoni.hpp"

namespace {

using namespace zorarezo::server;
using namespace std::chrono_literals;
using boost::asio::ip::make_address;

const std::vector<std::uint8_t> Segreto(32, 7);

TEST(Gettoni, BoundToTheAddressAndTheSecretForOneToTwoSlots) {
    const gettoni g(Segreto);
    const auto t = gettoni::orologio::time_point{} + 1000 * gettoni::Fascia;  // a slot's start
    const auto a = make_address("192.0.2.1");
    const auto gettone = g.emetti(a, t);
    EXPECT_TRUE(protocollo::GettoneValido(gettone)) << gettone;
    EXPECT_EQ(gettone.size(), 22u);  // 16 bytes of MAC in base64url without padding

    struct caso {
        const char* nome;
        std::string gettone;
        std::string indirizzo;
        gettoni::orologio::duration dopo;
        bool valido;
    };
    auto guasto = gettone;
    guasto.back() = guasto.back() == 'A' ? 'B' : 'A';
    const std::vector<caso> casi = {
        {"same address, same slot", gettone, "192.0.2.1", 0s, true},
        {"as seen on a dual-stack socket", gettone, "::ffff:192.0.2.1", 0s, true},
        {"end of the next slot", gettone, "192.0.2.1", 2 * gettoni::Fascia - 1s, true},
        {"two slots on", gettone, "192.0.2.1", 2 * gettoni::Fascia, false},
        {"from before it was issued", gettone, "192.0.2.1", -1s, false},
        {"another address", gettone, "192.0.2.2", 0s, false},
        {"an IPv6 address", gettone, "2001:db8::1", 0s, false},
        {"one character changed", guasto, "192.0.2.1", 0s, false},
        {"a prefix", gettone.substr(0, 21), "192.0.2.1", 0s, false},
        {"empty", "", "192.0.2.1", 0s, false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(g.valido(c.gettone, make_address(c.indirizzo), t + c.dopo), c.valido) << c.nome;
    }
    // Another secret, another token: a fleet shares tokens only by sharing the secret.
    EXPECT_FALSE(gettoni(std::vector<std::uint8_t>(32, 8)).valido(gettone, a, t));
    EXPECT_TRUE(gettoni(Segreto).valido(gettone, a, t));
    EXPECT_NE(gettoni::casuali().emetti(a, t), gettoni::casuali().emetti(a, t));
}

TEST(Gettoni, SecretFileMustBeLongEnough) {
    const std::string percorso = ::testing::TempDir() + "segreto-" + std::to_string(::getpid());
    const auto scrivi = [&](std::size_t n) {
        std::ofstream(percorso, std::ios::binary) << std::string(n, 's');
    };
    scrivi(15);
    try {
        (void)gettoni::daFile(percorso);
        ADD_FAILURE() << "a 15-byte secret was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("at least 16"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("sssss"), std::string::npos) << "quoted the secret";
    }
    scrivi(16);
    const auto a = make_address("192.0.2.1");
    const auto t = gettoni::orologio::now();
    EXPECT_TRUE(gettoni(std::vector<std::uint8_t>(16, 's'))
                    .valido(gettoni::daFile(percorso).emetti(a, t), a, t));
    std::remove(percorso.c_str());
    EXPECT_THROW((void)gettoni::daFile(percorso), std::runtime_error);
}

TEST(Freno, BurstThenRatePerAddress) {
    freno f(100, 50, 1000);
    const auto t = freno::orologio::now();
    const auto a = make_address("192.0.2.1"), b = make_address("::ffff:192.0.2.2");
    int concesse = 0;
    for (int i = 0; i < 200; ++i) concesse += f.concedi(a, t);
    EXPECT_EQ(concesse, 50);
    EXPECT_TRUE(f.concedi(b, t)) << "another address has its own budget";
    EXPECT_FALSE(f.concedi(a, t + 5ms));
    EXPECT_TRUE(f.concedi(a, t + 12ms)) << "one reply every 10 ms";
    EXPECT_FALSE(f.concedi(a, t + 12ms));
    concesse = 0;
    for (int i = 0; i < 200; ++i) concesse += f.concedi(a, t + 10s);
    EXPECT_EQ(concesse, 50) << "refills up to the burst, no more";
    // The same client over IPv4 and through a dual-stack socket shares one budget.
    for (int i = 0; i < 49; ++i) f.concedi(make_address("192.0.2.2"), t);
    EXPECT_FALSE(f.concedi(b, t));
}

TEST(Freno, TableIsBoundedAndFailsClosed) {
    freno f(100, 50, 2);
    const auto t = freno::orologio::now();
    EXPECT_TRUE(f.concedi(make_address("192.0.2.1"), t));
    EXPECT_TRUE(f.concedi(make_address("192.0.2.2"), t));
    EXPECT_FALSE(f.concedi(make_address("192.0.2.3"), t)) << "both others still spending";
    EXPECT_EQ(f.quanti(), 2u);
    // Once their buckets are full again they carry nothing and make room.
    EXPECT_TRUE(f.concedi(make_address("192.0.2.3"), t + 1s));
    EXPECT_LE(f.quanti(), 2u);
}

}  // namespace
