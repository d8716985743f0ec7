#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/cadenza.hpp"
#include "server/info.hpp"
#include "server/registro.hpp"

namespace {

using namespace zorarezo::server;
using namespace std::chrono_literals;

TEST(Cadenza, DatagramsDueAtARate) {
    EXPECT_EQ(pacchettiDovuti(11'200'000, 1s), 1000u);
    EXPECT_EQ(pacchettiDovuti(11'200'000, 1ms), 1u);
    EXPECT_EQ(pacchettiDovuti(11'200'000, 999us), 0u);
    EXPECT_EQ(pacchettiDovuti(0, 10s), 0u);
    EXPECT_EQ(pacchettiDovuti(1'000'000'000, -5ms), 0u);
    // Far past where rate × nanoseconds would overflow 64 bits.
    EXPECT_EQ(pacchettiDovuti(1'000'000'000'000, 3600s), 321'428'571'428u);
}

TEST(Info, ValidJsonWhateverTheNodeName) {
    for (const std::string nome : {"plain", "quote\" back\\slash\nnewline", "bad\xff utf8"}) {
        const auto j = nlohmann::json::parse(corpoInfo(nome, "2001:db8::1", 8081));
        EXPECT_EQ(j.at("tuo_ip"), "2001:db8::1");
        EXPECT_EQ(j.at("porta_grezza"), 8081);
        if (nome.find('\xff') == std::string::npos) {
            EXPECT_EQ(j.at("nodo"), nome);
        }
    }
}

TEST(Registro, OneLineWithPeerKindDurationBytesAndRate) {
    const auto quando = std::chrono::system_clock::time_point(1'700'000'000s);
    const auto riga = rigaProva({"192.0.2.1", "tcp-down", 2s, 250'000'000}, quando);
    EXPECT_EQ(riga,
              "2023-11-14T22:13:20Z peer=192.0.2.1 kind=tcp-down duration=2.000s "
              "bytes=250000000 rate=1000.00Mbit/s");
    EXPECT_NE(rigaProva({"x", "ping", 0s, 5}, quando).find("rate=0.00Mbit/s"), std::string::npos);
}

}  // namespace
