#include <gtest/gtest.h>

#include "../lentezza.hpp"
#include "http_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono_literals;

// -version answers before anything else: no network, whatever else is on the line. The
// server named is one on loopback that notes any connection made to it.
TEST(Versione, OnlyTheVersionLine) {
    prova::serverHTTPFinto server;
    prova::serverCompleto(server, R"({"nodo":"n","tuo_ip":"127.0.0.1","porta_grezza":0})");
    const auto e = prova::eseguiClient({"-json", "-server", server.url(), "-version"});
    EXPECT_EQ(e.stato, 0);
    EXPECT_TRUE(e.err.empty());
    EXPECT_TRUE(e.out.starts_with("zorarezo 1.0 (linux/amd64, gcc ")) << e.out;
    EXPECT_EQ(e.out.find('\n'), e.out.size() - 1);
    EXPECT_LT(e.durata, prova::entro(0ms, 2s));
    // Connections are taken in as they came: once curl's has been answered, one the client
    // might have opened would have been counted before it.
    ASSERT_EQ(
        prova::esegui({"curl", "-sf", "-o", "/dev/null", server.url() + "/retemetro/ping"}).stato,
        0);
    EXPECT_EQ(server.connessioni(), 1) << "the client connected";
}

}  // namespace
