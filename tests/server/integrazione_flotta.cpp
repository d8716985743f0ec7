// The fleet list a server hands out, and how full it says it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../file_temporaneo.hpp"
#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;

// A file of the test's own, removed at the end.

std::string url(int porta, const std::string& percorso) {
    return "http://127.0.0.1:" + std::to_string(porta) + percorso;
}

TEST(Flotta, ServedAsReadWithoutForeignKeys) {
    const fileTemporaneo f(R"([{"nome":"A","url":"http://a.example","luogo":"Roma, IT","x":1},
                               {"url":"https://b.example:8443"}])");
    serverAvviato s({"--fleet", f.percorso});
    const auto r = curl({"-i", url(s.http, "/retemetro/servers")});
    ASSERT_EQ(r.stato, 0);
    EXPECT_NE(r.uscita.find("HTTP/1.1 200"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("application/json"), std::string::npos) << r.uscita;
    const auto corpo = nlohmann::json::parse(r.uscita.substr(r.uscita.find("\r\n\r\n") + 4));
    EXPECT_EQ(corpo, nlohmann::json::parse(R"([{"nome":"A","url":"http://a.example",
        "luogo":"Roma, IT"},{"nome":"","url":"https://b.example:8443"}])"));
}

TEST(Flotta, NoListIsNotFound) {
    serverAvviato s;
    const auto r =
        curl({"-o", "/dev/null", "-w", "%{http_code}", url(s.http, "/retemetro/servers")});
    EXPECT_EQ(r.uscita, "404");
}

// A list that cannot serve stops the start at once, naming the file and the fault: a path
// naming a FIFO once held the start for ever, waiting for a writer.
TEST(Flotta, BadListIsAnOptionError) {
    const fileTemporaneo senzaUrl(R"([{"url":"http://a"},{"nome":"b"}])");
    const fileTemporaneo doppia(R"([{"url":"http://a"},{"url":"http://a/"}])");
    const fileTemporaneo grande("[" + std::string(1 << 20, ' ') + "]");
    const fileTemporaneo fifo("");
    std::remove(fifo.percorso.c_str());
    ASSERT_EQ(::mkfifo(fifo.percorso.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> casi = {
        {senzaUrl.percorso, "entry 2: no \"url\""},
        {doppia.percorso, "entry 2: \"url\" is already entry 1"},
        {"/nonexistent/flotta.json", "cannot open the file: No such file or directory"},
        {fifo.percorso, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {::testing::TempDir(), "not a regular file"},
        {grande.percorso, "larger than 1048576 bytes"},
    };
    for (const auto& [percorso, frammento] : casi) {
        // The message goes to standard error; the shell brings it where esegui reads.
        const auto r = esegui({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZORAREZO_SERVER_BIN,
                               "--http-port", "0", "--raw-port", "off", "--fleet", percorso},
                              "", entro(0ms, 5s));
        EXPECT_EQ(r.stato, 2) << percorso;
        EXPECT_NE(r.uscita.find(percorso), std::string::npos) << r.uscita;
        EXPECT_NE(r.uscita.find(frammento), std::string::npos) << r.uscita;
    }
}

// The asking connection is one of the places in use; a draining server says so while it
// still answers short exchanges.
TEST(Flotta, InformationSaysHowFull) {
    serverAvviato s({"--max-sessions", "7", "--drain-time", "3", "--max-duration", "30"});
    const auto prima = nlohmann::json::parse(curl({url(s.http, "/retemetro/info")}).uscita);
    EXPECT_EQ(prima.at("sessioni_massime"), 7);
    EXPECT_EQ(prima.at("sessioni_in_uso"), 1);
    EXPECT_EQ(prima.at("drenaggio"), false);

    // A raw download in flight holds a place, and keeps the server draining after SIGTERM.
    auto flusso = connettiTCP(s.grezzo);
    ASSERT_TRUE(inviaTutto(flusso, protocollo::Intestazione(protocollo::Giu, 20s)));
    std::string corpo;
    for (const auto fine = std::chrono::steady_clock::now() + entro(0ms, 5s);
         std::chrono::steady_clock::now() < fine;) {
        corpo = curl({url(s.http, "/retemetro/info")}).uscita;
        if (corpo.find("\"sessioni_in_uso\":2") != std::string::npos) break;
    }
    EXPECT_NE(corpo.find("\"sessioni_in_uso\":2"), std::string::npos) << corpo;

    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    ASSERT_TRUE(s.attendiTesto("draining", entro(0ms, 2s))) << s.errori();
    const auto durante = nlohmann::json::parse(curl({url(s.http, "/retemetro/info")}).uscita);
    EXPECT_EQ(durante.at("drenaggio"), true);
}

}  // namespace
