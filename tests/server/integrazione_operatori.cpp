#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "metriche_aiuti.hpp"
#include "prese_tcp.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"
#include "testo_aiuti.hpp"
#include "udp_aiuti.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

std::string indirizzo(int porta, const std::string& percorso) {
    return "http://127.0.0.1:" + std::to_string(porta) + percorso;
}

// The status code curl saw, or 0 when it got no answer.
int codice(int porta, const std::string& percorso) {
    const auto r = curl({"-o", "/dev/null", "-w", "%{http_code}", indirizzo(porta, percorso)});
    return r.uscita.empty() ? 0 : std::stoi(r.uscita);
}

// One curl for several paths, so that they are asked within a short moment.
std::vector<int> codici(int porta, const std::vector<std::string>& percorsi) {
    std::vector<std::string> argomenti{"-w", "%{http_code}\n"};
    for (const auto& p : percorsi) {
        argomenti.insert(argomenti.end(), {"-o", "/dev/null", indirizzo(porta, p)});
    }
    std::istringstream righe(curl(argomenti).uscita);
    std::vector<int> v;
    for (int c = 0; righe >> c;) v.push_back(c);
    return v;
}

// A raw download in flight: the header sent, the server sending.
// Returns once the download is under way, its first byte read: by then the server counts
// the test, with no sleep to guess how long that takes.
descrittore scaricaGrezzo(int porta, std::chrono::milliseconds durata) {
    auto s = connettiTCP(porta);
    EXPECT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, durata)));
    EXPECT_TRUE(leggiEsatti(s, 1).has_value()) << "the download never began";
    return s;
}

TEST(Operatori, OverACapHttpGets429AndRawIsClosedBothCounted) {
    serverAvviato s({"--max-per-address", "1", "--metrics", "127.0.0.1:0"});
    auto tenuto = scaricaGrezzo(s.grezzo, std::chrono::seconds(20));

    const auto r = curl({"-i", indirizzo(s.http, "/retemetro/ping")});
    ASSERT_EQ(r.stato, 0) << "answered, not reset";
    EXPECT_TRUE(r.uscita.starts_with("HTTP/1.1 429")) << r.uscita;
    std::string testa = r.uscita.substr(0, r.uscita.find("\r\n\r\n"));
    std::transform(testa.begin(), testa.end(), testa.begin(), ::tolower);
    EXPECT_NE(testa.find("\r\nretry-after: "), std::string::npos) << testa;
    EXPECT_NE(testa.find("\r\nconnection: close"), std::string::npos) << testa;

    const auto altro = connettiTCP(s.grezzo);
    EXPECT_EQ(leggiFinoAllaFine(altro).fine, fineLettura::chiusura) << "raw: closed at once";

    std::string visto;
    EXPECT_TRUE(metricheGiunte(
        s.metriche,
        {{R"(zorarezo_tests_refused_total{kind="http",reason="max_per_address"})", 1},
         {R"(zorarezo_tests_refused_total{kind="tcp",reason="max_per_address"})", 1},
         {R"(zorarezo_tests_in_progress)", 1}},
        visto))
        << visto;
    EXPECT_EQ(conta(s.errori(), "refused=max_per_address"), 2u) << s.errori();
}

// Five raw downloads when SIGTERM comes: the short ones finish during the drain, the
// long ones are cut at its end, every one leaves its line, and the server exits 0.
// Health turns 503 for the whole drain, and new tests are refused meanwhile.
TEST(Operatori, DrainLetsShortTestsFinishCutsTheRestAndLogsEveryOne) {
    serverAvviato s({"--drain-time", "2", "--grace", "0", "--max-duration", "30"});
    ASSERT_EQ(codice(s.http, "/retemetro/health"), 200);
    std::vector<descrittore> flussi;
    for (int i = 0; i < 3; ++i) flussi.push_back(scaricaGrezzo(s.grezzo, 700ms));
    for (int i = 0; i < 2; ++i) flussi.push_back(scaricaGrezzo(s.grezzo, 20s));

    const auto inizio = orologio::now();
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    ASSERT_TRUE(s.attendiTesto("draining", entro(0ms, 2s))) << s.errori();
    // Health, a new test and a short exchange.
    EXPECT_EQ(
        codici(s.http, {"/retemetro/health", "/retemetro/down?bytes=1000", "/retemetro/ping"}),
        (std::vector<int>{503, 503, 200}));

    EXPECT_EQ(s.segnala(0, entro(2s, 3s)), 0);  // signal 0 only waits
    const auto durata = orologio::now() - inizio;
    EXPECT_GE(durata, 1900ms) << "the long tests had the whole drain time";
    EXPECT_LT(durata, entro(2s, 1500ms));

    // The last lines may still be in the pipe when the process is gone.
    EXPECT_TRUE(s.attendiTesto("stopped", entro(0ms, 2s))) << s.errori();
    const std::string log = s.errori();
    EXPECT_EQ(conta(log, "kind=tcp-down"), 5u) << log;
    EXPECT_EQ(conta(log, "end=shutdown"), 2u) << log;
    EXPECT_EQ(conta(log, "kind=http refused=draining"), 1u) << log;
}

// UDP tests have no connection to cut: the ones the server still keeps are logged as
// cut when it stops, not lost with it.
TEST(Operatori, UdpTestsStillKeptAreLoggedAtShutdown) {
    serverAvviato s;
    const auto presa = apriUDP();
    protocollo::Pacchetto p;
    p.Tipo = protocollo::TipoPing;
    inviaUDP(presa, s.grezzo, datagramma(p, 64));
    ASSERT_TRUE(riceviUDP(presa, entro(0ms, 2s)).has_value());
    p.Tipo = protocollo::TipoSu;
    inviaUDP(presa, s.grezzo, datagramma(p));
    // Taken in once a ping sent after it is echoed: the server reads its port in order.
    p.Tipo = protocollo::TipoPing;
    p.Sequenza = 1;
    inviaUDP(presa, s.grezzo, datagramma(p, 64));
    ASSERT_TRUE(riceviUDP(presa, entro(0ms, 2s)).has_value());
    EXPECT_EQ(s.segnala(SIGTERM, entro(0ms, 3s)), 0);
    EXPECT_TRUE(s.attendiTesto("stopped", entro(0ms, 2s))) << s.errori();
    const std::string log = s.errori();
    EXPECT_EQ(conta(log, "kind=udp-echo"), 1u) << log;
    EXPECT_EQ(conta(log, "kind=udp-up"), 1u) << log;
    // The upload is cut by the stop; the echo had ended when its sender fell quiet.
    EXPECT_EQ(conta(log, "end=shutdown"), 1u) << log;
    EXPECT_EQ(conta(log, " last="), 1u) << log;
    EXPECT_EQ(conta(log, "end=idle"), 1u) << log;
}

TEST(Operatori, SecondSignalEndsAtOnce) {
    serverAvviato s({"--drain-time", "30"});
    const auto flusso = scaricaGrezzo(s.grezzo, 20s);
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    ASSERT_TRUE(s.attendiTesto("draining", entro(0ms, 2s))) << s.errori();
    EXPECT_TRUE(s.vivo()) << "draining, not gone";
    const auto inizio = orologio::now();
    EXPECT_EQ(s.segnala(SIGINT, entro(0ms, 2s)), 0);
    EXPECT_LT(orologio::now() - inizio, entro(0ms, 1s));
}

TEST(Operatori, SighupIsLoggedAndServingGoesOn) {
    serverAvviato s;
    ASSERT_EQ(::kill(s.pid(), SIGHUP), 0);
    EXPECT_TRUE(s.attendiTesto("SIGHUP", entro(0ms, 2s))) << s.errori();
    EXPECT_EQ(codice(s.http, "/retemetro/ping"), 200);
}

// The metrics agree with a known run: a sized download, an upload and a ping over HTTP,
// a ping over HTTPS, and a raw download.
TEST(Operatori, MetricsMatchAKnownRun) {
    serverAvviato s({"--metrics", "127.0.0.1:0", "--https-port", "0"});
    ASSERT_GT(s.metriche, 0);
    ASSERT_EQ(curl({"-o", "/dev/null", indirizzo(s.http, "/retemetro/down?bytes=1000000")}).stato,
              0);
    ASSERT_EQ(curl({"-o", "/dev/null", "--data-binary", "@-", indirizzo(s.http, "/retemetro/up")},
                   std::string(500'000, 'z'))
                  .stato,
              0);
    ASSERT_EQ(codice(s.http, "/retemetro/ping"), 200);
    ASSERT_EQ(curl({"https://127.0.0.1:" + std::to_string(s.https) + "/retemetro/ping"}).uscita,
              "pong\n");
    {
        const auto flusso = scaricaGrezzo(s.grezzo, 300ms);
        std::vector<std::uint8_t> b(1 << 16);
        while (::recv(flusso.fd(), b.data(), b.size(), 0) > 0) {
        }
    }
    std::string visto;
    EXPECT_TRUE(metricheGiunte(
        s.metriche,
        {{R"(zorarezo_tests_started_total{kind="http",direction="download"})", 1},
         {R"(zorarezo_tests_finished_total{kind="http",direction="download",end="completed"})", 1},
         {R"(zorarezo_tests_finished_total{kind="http",direction="upload",end="completed"})", 1},
         {R"(zorarezo_tests_finished_total{kind="http",direction="ping",end="completed"})", 1},
         {R"(zorarezo_tests_finished_total{kind="https",direction="ping",end="completed"})", 1},
         {R"(zorarezo_tests_finished_total{kind="tcp",direction="download",end="completed"})", 1},
         {R"(zorarezo_sent_bytes_total{kind="http"})", 1'000'000 + 5},  // and "pong\n"
         {R"(zorarezo_received_bytes_total{kind="http"})", 500'000},
         {R"(zorarezo_test_duration_seconds_count{kind="http"})", 2},
         {R"(zorarezo_test_duration_seconds_count{kind="tcp"})", 1},
         {"zorarezo_tls_handshakes_total", 1},
         {"zorarezo_tests_in_progress", 0}},
        visto))
        << visto;
    const auto m = raccogli(s.metriche);
    EXPECT_GT(m.at(R"(zorarezo_sent_bytes_total{kind="tcp"})"), 0);
    EXPECT_GT(m.at("process_open_fds"), 3);
    EXPECT_GT(m.at("process_resident_memory_bytes"), 1 << 20);
    EXPECT_EQ(codice(s.metriche, "/other"), 404);
}

TEST(Operatori, JsonLogLinesParseAndCarryTheFields) {
    serverAvviato s({"--log-format", "json", "--log-level", "debug"});
    ASSERT_EQ(curl({"-o", "/dev/null", indirizzo(s.http, "/retemetro/down?bytes=1000")}).stato, 0);
    ASSERT_EQ(codice(s.http, "/retemetro/ping"), 200);
    ASSERT_TRUE(s.attendiTesto("\"ping\"", 3s)) << s.errori();
    // Every line is one JSON object, the server's own messages too.
    std::istringstream righe(s.errori());
    std::vector<nlohmann::json> prove;
    for (std::string riga; std::getline(righe, riga);) {
        const auto j = nlohmann::json::parse(riga, nullptr, false);
        ASSERT_TRUE(j.is_object()) << riga;
        if (j.contains("kind")) {
            prove.push_back(j);
        } else {
            EXPECT_TRUE(j.contains("time") && j.contains("message")) << riga;
        }
    }
    ASSERT_EQ(prove.size(), 2u) << s.errori();
    for (const auto& j : prove) {
        for (const char* campo : {"id", "time", "peer", "kind", "direction", "duration_seconds",
                                  "bytes", "rate_bits_per_second", "end"}) {
            EXPECT_TRUE(j.contains(campo)) << campo << " in " << j.dump();
        }
        EXPECT_EQ(j.at("peer"), "127.0.0.1");
        EXPECT_EQ(j.at("kind"), "http");
        EXPECT_EQ(j.at("end"), "completed");
    }
    EXPECT_EQ(prove[0].at("direction"), "download");
    EXPECT_EQ(prove[0].at("bytes"), 1000);
    EXPECT_EQ(prove[1].at("direction"), "ping");
    EXPECT_NE(prove[0].at("id"), prove[1].at("id"));
}

}  // namespace

namespace {

// A second signal ends the drain at once, yet every test it cuts is logged, and what the
// cut leaves, HTTP or raw, is reset rather than orphaned with its queue.
TEST(Operatori, SecondSignalCutsAtOnceLogsEveryTestAndLeavesNoOrphans) {
    serverAvviato s({"--drain-time", "30", "--min-rate", "0"});
    std::vector<descrittore> lettori;
    for (int i = 0; i < 5; ++i) {
        lettori.push_back(connettiTCP(s.http, 2s));
        const std::string giu = "GET /retemetro/down HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(
            inviaTutto(lettori.back(),
                       std::span(reinterpret_cast<const std::uint8_t*>(giu.data()), giu.size())));
    }
    for (int i = 0; i < 3; ++i) {
        lettori.push_back(scaricaGrezzo(s.grezzo, 20s));
    }
    // Every download has filled the server's side of its connection, which nobody reads.
    for (const auto fine = orologio::now() + entro(0ms, 3s);
         preseConCoda({s.http, s.grezzo}) < static_cast<int>(lettori.size());) {
        ASSERT_LT(orologio::now(), fine) << "downloads still not queued up";
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    ASSERT_TRUE(s.attendiTesto("draining", entro(0ms, 2s))) << s.errori();
    const auto inizio = orologio::now();
    EXPECT_EQ(s.segnala(SIGINT, entro(0ms, 4s)), 0);
    EXPECT_LT(orologio::now() - inizio, entro(0ms, 3s));
    const auto testo = s.errori();
    EXPECT_EQ(conta(testo, "kind=http-down"), 5u) << testo;
    EXPECT_EQ(conta(testo, "kind=tcp-down"), 3u) << testo;
    EXPECT_EQ(preseInStato({s.http}, "04"), 0) << "FIN-WAIT-1 orphans after the exit";
    EXPECT_EQ(preseInStato({s.grezzo}, "04"), 0) << "raw FIN-WAIT-1 orphans after the exit";
}

}  // namespace

namespace {

TEST(Operatori, StartLineCarriesTheVersionTheSelfSignedNoteAndThePin) {
    serverAvviato s({"--https-port", "0"});
    const auto testo = s.errori();
    const auto riga = testo.substr(testo.find("listening "));
    EXPECT_TRUE(std::regex_search(
        riga,
        std::regex(
            R"(^listening http=\d+ https=\d+ raw=\d+ version=\d+\.\d+ certificate=self-signed )"
            R"(pin=sha256//[A-Za-z0-9+/]{43}=\n)")))
        << riga;
    serverAvviato semplice;
    EXPECT_EQ(semplice.errori().find("self-signed"), std::string::npos);
    const auto v = esegui({ZORAREZO_SERVER_BIN, "--version"});
    EXPECT_EQ(v.stato, 0);
    EXPECT_TRUE(std::regex_match(v.uscita, std::regex(R"(zorarezo-server \d+\.\d+\n)")))
        << v.uscita;
}

}  // namespace
