// A direction the server broke off is no measurement: the client says so in a note and a
// last key, still exits 0, and a run the server saw through prints and records what it
// always did. Real servers killed or stopped mid-test, and scripted ones that refuse every
// stream or crawl along honestly.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "http_finto.hpp"
#include "prese_tcp.hpp"
#include "processo.hpp"
#include "server_vero.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using json = nlohmann::json;
using prova::flussoFinto;

// Waits until `quante` streams are up on the port, so that what follows lands mid-test.
bool inCorso(int porta, int quante) {
    const auto fine = steady_clock::now() + prova::entro(10s, 20s);
    while (steady_clock::now() < fine) {
        if (prova::preseInStato({porta}, "01") >= quante) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::future<prova::esitoProcesso> avvia(std::vector<std::string> argomenti) {
    return std::async(std::launch::async,
                      [a = std::move(argomenti)] { return prova::eseguiClient(a, 60s); });
}

std::string base(int porta) {
    return "http://127.0.0.1:" + std::to_string(porta);
}

const std::regex notaGiu(
    "\n  note: the server broke off the download after [0-9]+\\.[0-9] s: this is not a "
    "measurement of the line\n");
const std::regex notaSu(
    "\n  note: the server broke off the upload after [0-9]+\\.[0-9] s: this is not a "
    "measurement of the line\n");

// The record keeps every key it always had, in order; the added one comes last.
void recordInterrotto(const prova::esitoProcesso& e, const std::string& direzioni) {
    EXPECT_EQ(e.stato, 0) << e.err;
    ASSERT_FALSE(e.out.empty());
    const auto r = json::parse(e.out, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << e.out;
    const std::string coda = ",\"interrotto\":\"" + direzioni + "\"}\n";
    EXPECT_TRUE(e.out.ends_with(coda)) << e.out;
    for (const char* chiave :
         {"download_mbit", "upload_mbit", "byte_scaricati", "byte_inviati", "modo", "quando"}) {
        EXPECT_TRUE(r.contains(chiave)) << chiave;
    }
}

void misurato(const prova::esitoProcesso& e, bool comeJSON) {
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.out.find("interrotto"), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find("broke off"), std::string::npos) << e.out;
    if (comeJSON) {
        EXPECT_TRUE(e.out.ends_with("}\n")) << e.out;
    } else {
        EXPECT_NE(e.out.find("  download   "), std::string::npos) << e.out;
    }
}

// Killed in the middle of the download: what it moved before stays in the totals, and the
// upload, which finds nobody, is broken off from its start. Both channels, both outputs.
TEST(Interruzione, ServerKilledMidDownload) {
    struct caso {
        const char* modo;
        bool comeJSON;
    };
    for (const auto& c : {caso{"tcp", true}, caso{"http", false}}) {
        SCOPED_TRACE(c.modo);
        prova::serverVero s;
        const int porta = std::string(c.modo) == "tcp" ? s.portaGrezza() : s.portaHTTP();
        std::vector<std::string> argomenti{
            "-server", base(s.portaHTTP()), "-mode", c.modo,     "-time",
            "3",       "-warmup",           "0",     "-streams", "3"};
        if (c.comeJSON) argomenti.push_back("-json");
        auto client = avvia(argomenti);
        ASSERT_TRUE(inCorso(porta, 3));
        ASSERT_TRUE(s.segnala(SIGKILL, 5s));
        const auto e = client.get();
        if (c.comeJSON) {
            recordInterrotto(e, "download,upload");
            EXPECT_GT(json::parse(e.out)["byte_scaricati"].get<std::int64_t>(), 0);
        } else {
            EXPECT_EQ(e.stato, 0) << e.err;
            EXPECT_TRUE(std::regex_search(e.out, notaGiu)) << e.out;
            EXPECT_TRUE(std::regex_search(e.out, notaSu)) << e.out;
            EXPECT_TRUE(e.out.ends_with("measurement of the line\n\n")) << e.out;
        }
    }
}

// A clean stop lets the download in progress finish, then takes no more tests: the
// download is measured, the upload is not.
TEST(Interruzione, ServerStoppedBySigintMidDownload) {
    prova::serverVero s({"--drain-time", "30"});
    auto client = avvia({"-server", base(s.portaHTTP()), "-mode", "tcp", "-time", "2", "-warmup",
                         "0", "-streams", "3", "-json"});
    ASSERT_TRUE(inCorso(s.portaGrezza(), 3));
    ASSERT_TRUE(s.segnala(SIGINT, prova::entro(5s, 20s)));
    const auto e = client.get();
    recordInterrotto(e, "upload");
    EXPECT_GT(json::parse(e.out)["download_mbit"].get<double>(), 0);
}

struct casoFinto {
    const char* nome;
    std::function<void(flussoFinto&)> comportamento;
    const char* interrotto;  // "" when the run is a measurement
};

// Scripted raw servers: one that takes each stream's header and then drops it, one that is
// slow but serves every stream to its end.
TEST(Interruzione, ScriptedServers) {
    const std::vector<casoFinto> casi{
        {"refuses every stream after the header", [](flussoFinto& f) { f.reset(); },
         "download,upload"},
        {"slow but honest",
         [](flussoFinto& f) {
             if (f.direzione() == protocollo::Su) {
                 f.inviaConto(static_cast<std::uint64_t>(f.leggiLentamente(4096, 50ms)));
                 return;
             }
             while (!f.fermato() && f.invia(4096) == 4096) f.pausa(50ms);
         },
         ""},
    };
    for (const auto& c : casi) {
        for (const bool comeJSON : {true, false}) {
            SCOPED_TRACE(std::string(c.nome) + (comeJSON ? " (-json)" : ""));
            auto porta = prova::apriPortaGrezza(
                c.comportamento,
                [](const std::vector<std::uint8_t>& d, prova::risposte& r) { r.invia(d); });
            ASSERT_TRUE(porta.tcp);
            prova::servizioInfo info(porta.tcp->porta());
            std::vector<std::string> argomenti{"-server", info.url(), "-mode", "tcp",      "-time",
                                               "1",       "-warmup",  "0",     "-streams", "2"};
            if (comeJSON) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 30s);
            if (std::string_view(c.interrotto).empty()) {
                misurato(e, comeJSON);
            } else if (comeJSON) {
                recordInterrotto(e, c.interrotto);
            } else {
                EXPECT_EQ(e.stato, 0) << e.err;
                EXPECT_TRUE(std::regex_search(e.out, notaGiu)) << e.out;
                EXPECT_TRUE(std::regex_search(e.out, notaSu)) << e.out;
            }
        }
    }
}

// Over HTTP a stream takes a new request after each one that ends: a server that turns
// every transfer away breaks the direction off however many times it is asked.
TEST(Interruzione, HttpServerRefusingEveryTransfer) {
    prova::serverHTTPFinto s;
    prova::serverCompleto(s, R"({"nodo":"n","tuo_ip":"i"})");
    const prova::serverHTTPFinto::gestore rifiuta = [](const prova::richiesta&,
                                                       prova::connessione& c) {
        prova::rispondi(c, 503, "text/plain", "busy", true);
    };
    s.su("/retemetro/down", rifiuta);
    s.su("/retemetro/up", rifiuta);
    const auto e = prova::eseguiClient({"-server", s.url(), "-mode", "http", "-time", "1",
                                        "-warmup", "0", "-streams", "2", "-json"},
                                       30s);
    recordInterrotto(e, "download,upload");
}

// A run the server saw through: the same lines and keys as ever, nothing added.
TEST(Interruzione, NormalRunIsUnchanged) {
    prova::serverVero s;
    for (const bool comeJSON : {true, false}) {
        SCOPED_TRACE(comeJSON ? "-json" : "report");
        std::vector<std::string> argomenti{
            "-server", base(s.portaHTTP()), "-mode", "tcp",      "-time",
            "1",       "-warmup",           "0",     "-streams", "2"};
        if (comeJSON) argomenti.push_back("-json");
        const auto e = prova::eseguiClient(argomenti, 30s);
        misurato(e, comeJSON);
        if (comeJSON) {
            EXPECT_TRUE(std::regex_search(
                e.out, std::regex(",\"quando\":\"[^\"]+\"(,\"avvertenza\":\"[^\"]+\")?\\}\n$")))
                << e.out;
        }
    }
}

}  // namespace
