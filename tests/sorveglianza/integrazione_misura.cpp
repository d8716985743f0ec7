// The measurement the watcher runs, in this process, against the real server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_temporaneo.hpp"
#include "processo.hpp"
#include "sorveglianza/lavori/figure.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/programma/sequenza.hpp"

namespace zorarezo {
namespace {

class MisuraInProcesso : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, since these tests use the HTTP layer inside
    // this process and not through a client program.
    static void SetUpTestSuite() { inizializzaHTTP(); }

    // Keeps a run short: two streams, a time of 1 and no warm-up. With carico on, the record also
    // has the loaded figures that the first test looks for. An empty server is allowed, for a run
    // that picks one from a list.
    static opzioni brevi(std::string server) {
        opzioni o;
        o.server = std::move(server);
        o.flussi = 2;
        o.tempo = 1;
        o.riscaldamento = 0;
        o.carico = true;
        return o;
    }
};

TEST_F(MisuraInProcesso, ReturnsTheRecordTheClientWouldWrite) {
    prova::serverAvviato server({"--name", "banco"});
    const auto esito = misuraRisultato(brevi("http://127.0.0.1:" + std::to_string(server.http)),
                                       ambiente{2, false, {}, {}}, impostazioni{});
    ASSERT_TRUE(esito.r) << esito.errore;
    EXPECT_TRUE(esito.errore.empty());
    EXPECT_EQ(esito.r->Nodo, "banco");
    EXPECT_EQ(esito.r->Modo, "tcp");
    EXPECT_EQ(esito.r->Flussi, 2);
    EXPECT_GT(esito.r->ByteGiu, 0);
    EXPECT_GT(esito.r->ByteSu, 0);
    EXPECT_TRUE(esito.r->CaricoGiu.has_value());
    // The record must also turn into figures under the name that alert rules use, such as
    // download_mbit<200.
    EXPECT_TRUE(sorveglianza::numeroDi(sorveglianza::figureDi(*esito.r), "download_mbit"));
}

TEST_F(MisuraInProcesso, AServerThatCannotBeReachedIsAnErrorText) {
    // A port the server held a moment ago: nothing listens there now.
    int porta = 0;
    {
        // The inner scope stops the server on leaving, while its port number outlives it in porta.
        prova::serverAvviato server;
        porta = server.http;
    }
    const auto esito = misuraRisultato(brevi("http://127.0.0.1:" + std::to_string(porta)),
                                       ambiente{2, false, {}, {}}, impostazioni{});
    EXPECT_FALSE(esito.r);
    // rfind with position 0 is a prefix test; the port changes from run to run, so the comparison
    // ends before it.
    EXPECT_EQ(esito.errore.rfind("cannot reach http://127.0.0.1:", 0), 0u) << esito.errore;
    // The text has to fit on one line, as the watcher stores it as the reason of a failed row.
    EXPECT_EQ(esito.errore.find('\n'), std::string::npos);
}

TEST_F(MisuraInProcesso, AFleetListChoosesTheServerAndTheRecordNamesIt) {
    prova::serverAvviato server({"--name", "banco"});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.http);
    // The list file must exist while the measurement runs, so the object is named and lives to the
    // end of the test.
    const prova::fileTemporaneo elenco(R"([{"nome": "banco", "url": ")" + url + R"("}])");
    opzioni o = brevi({});
    // The server stays empty and only the list can supply an address. Both the list and the server
    // say banco, so it is ServerScelto that proves where the URL came from.
    o.flotta = elenco.percorso;
    const auto esito = misuraRisultato(o, ambiente{2, false, {}, {}}, impostazioni{});
    ASSERT_TRUE(esito.r) << esito.errore;
    EXPECT_EQ(esito.r->Nodo, "banco");
    EXPECT_EQ(esito.r->ServerScelto, url);
    EXPECT_EQ(esito.r->ServerSondati, 1);
}

TEST_F(MisuraInProcesso, TheRunLeavesFromTheSourceAddressAndRefusesABadOne) {
    prova::serverAvviato server;
    opzioni o = brevi("http://127.0.0.1:" + std::to_string(server.http));
    o.sorgente = "127.0.0.2";
    const auto esito = misuraRisultato(o, ambiente{2, false, {}, {}}, impostazioni{});
    ASSERT_TRUE(esito.r) << esito.errore;
    EXPECT_EQ(esito.r->TuoIP, "127.0.0.2");

    // A word in place of an address must give an error text and no record, even though the server
    // is still up and reachable.
    o.sorgente = "casa";
    const auto sbagliato = misuraRisultato(o, ambiente{2, false, {}, {}}, impostazioni{});
    EXPECT_FALSE(sbagliato.r);
    EXPECT_EQ(sbagliato.errore.rfind("invalid value", 0), 0u) << sbagliato.errore;
}

// The watcher program itself against a server whose caps refuse the test: the failure names
// the watcher's own options, the ones its user can change, never the client's.
TEST(MisuraSorveglianza, ACappedTestNamesTheWatchersOwnOptions) {
    struct caso {
        std::vector<std::string> server;
        std::vector<std::string> sorveglianza;
        std::string errore;
    };
    // The advice must be a value the option accepts and the cap allows: a cap of 1.5 s becomes
    // --time 1, rounded down, while a cap of 5 Mbit/s is offered as it is. Each case asks for just
    // over its cap, 2 s and 6 Mbit/s.
    const std::vector<caso> casi = {
        {{"--max-duration", "1.5"},
         {"--time", "2"},
         "failed: the server allows tests of at most 1.5 s: use --time 1 or less\n"},
        {{"--max-udp-rate", "5"},
         {"--mode", "udp", "--rate", "6"},
         "failed: the server allows UDP rates of at most 5 Mbit/s: use --rate 5 or less\n"},
    };
    // The process id keeps test runs going on at the same time from sharing a database.
    const std::string database =
        ::testing::TempDir() + "zorarezo_limiti_" + std::to_string(::getpid()) + ".db";
    for (const auto& c : casi) {
        // The caps are start-up options, so each case gets a server of its own, stopped at the end
        // of the pass.
        prova::serverAvviato server(c.server);
        std::vector<std::string> argomenti = {
            ZORAREZO_WATCH_BIN, "--once",
            "--server",         "http://127.0.0.1:" + std::to_string(server.http),
            "--warmup",         "0",
            "--database",       database};
        argomenti.insert(argomenti.end(), c.sorveglianza.begin(), c.sorveglianza.end());
        const auto esito = prova::eseguiProgramma(argomenti);
        EXPECT_EQ(esito.stato, 1) << esito.err;
        // The program may print more than this, so the text is searched for; its closing newline
        // still makes sure that nothing follows the advice on that line.
        EXPECT_NE(esito.err.find(c.errore), std::string::npos) << esito.err;
        for (const char* coda : {"", "-wal", "-shm", "-journal"}) {
            // Removing SQLite's side files along with the database lets the next case start empty;
            // for a name that does not exist std::remove only returns an error code.
            std::remove((database + coda).c_str());
        }
    }
}

}  // namespace
}  // namespace zorarezo
