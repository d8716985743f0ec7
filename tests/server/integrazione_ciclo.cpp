/*
 * Runs the real server binary as a child process and checks how it starts, stops and reports
 * errors. Some tests talk to a running server through a raw socket or curl, while others run the
 * binary to its end and look at its exit status. That status is the contract here: 0 after a stop
 * signal or --help, 1 when startup fails, 2 for bad options.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;

TEST(Ciclo, SignalsStopTheServerPromptlyWithStatusZero) {
    for (const int segnale : {SIGTERM, SIGINT}) {
        serverAvviato server;
        // Busy when the signal comes: a raw download in full flow.
        const auto s = connettiTCP(server.grezzo);
        // The header announces 30 s, so an end within the limit below comes from the signal, not
        // from the download running out.
        ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, 30s)));
        std::vector<std::uint8_t> b(1 << 16);
        // Bytes must arrive before the signal goes out, which proves the transfer has begun.
        ASSERT_GT(::recv(s.fd(), b.data(), b.size(), 0), 0);
        const auto inizio = std::chrono::steady_clock::now();
        EXPECT_EQ(server.segnala(segnale, entro(0ms, 3s)), 0) << segnale;
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, entro(0ms, 1500ms)) << segnale;
    }
}

TEST(Ciclo, RawPortOffIsAnnouncedAsZero) {
    serverAvviato server({"--raw-port", "off"});
    EXPECT_EQ(server.grezzo, 0);
    const auto r = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/info"});
    ASSERT_EQ(r.stato, 0);
    // at() throws when the key is missing, so leaving the field out fails the test just as a wrong
    // number does.
    EXPECT_EQ(nlohmann::json::parse(r.uscita).at("porta_grezza"), 0);
}

TEST(Ciclo, CommandLineHelpAndErrors) {
    const auto aiuto = esegui({ZORAREZO_SERVER_BIN, "--help"});
    EXPECT_EQ(aiuto.stato, 0);
    for (const char* opzione :
         {"--listen", "--http-port", "--https-port", "--raw-port", "--cert", "--key", "--name",
          "--max-duration", "--max-udp-rate", "--max-sessions", "--max-per-address"}) {
        EXPECT_NE(aiuto.uscita.find(opzione), std::string::npos) << opzione;
    }
    EXPECT_NE(aiuto.uscita.find("(default: 8080)"), std::string::npos);

    // The first element spells out its type because the bare braces after it give the compiler
    // nothing to deduce from. 70000 is above 65535, the highest port.
    for (const std::vector<std::string>& sbagliati : {std::vector<std::string>{"--nope"},
                                                      {"--http-port", "70000"},
                                                      {"--max-duration"},
                                                      {"--cert", "x.pem"}}) {
        auto argomenti = sbagliati;
        argomenti.insert(argomenti.begin(), ZORAREZO_SERVER_BIN);
        EXPECT_EQ(esegui(argomenti).stato, 2) << sbagliati[0];
    }
}

TEST(Ciclo, PortInUseIsAStartupFailure) {
    serverAvviato primo;
    // primo must outlive this run, since it keeps the HTTP port taken.
    const auto r = esegui({ZORAREZO_SERVER_BIN, "--listen", "127.0.0.1", "--raw-port", "0",
                           "--http-port", std::to_string(primo.http)},
                          "", 5s);
    EXPECT_EQ(r.stato, 1);
}

// The test support's own promise: a server that does not start fails the one test that
// wanted it, saying what the server said, instead of ending the whole test program.
TEST(Ciclo, AServerThatDoesNotStartIsAnOrdinaryTestFailure) {
    serverAvviato primo;
    const struct {
        std::vector<std::string> argomenti;
        std::string detto;
    } casi[] = {
        {{"--http-port", "70000"}, "invalid value \"70000\" for --http-port"},
        {{"--http-port", std::to_string(primo.http)}, "Address already in use"},
    };
    for (const auto& c : casi) {
        try {
            serverAvviato server(c.argomenti);
            // Reached only when the constructor did not throw; the failure is not fatal, so the
            // next case still runs.
            ADD_FAILURE() << "started with " << c.argomenti[1];
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.detto), std::string::npos) << e.what();
        }
    }
}

}  // namespace
