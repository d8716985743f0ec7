// Runs that choose their server from a fleet list: the nearest that can take a test wins,
// the others are passed over, and the probing stays within its time whatever the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../file_temporaneo.hpp"
#include "../lentezza.hpp"
#include "http_finto.hpp"
#include "processo.hpp"
#include "server_vero.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/programma/sequenza.hpp"

namespace {

using namespace std::chrono_literals;
using prova::fileTemporaneo;
using prova::serverHTTPFinto;
using orologio = std::chrono::steady_clock;

const std::string infoBuona = R"({"nodo":"n","tuo_ip":"203.0.113.9","porta_grezza":0})";

struct servito {
    std::string nome;
    std::string url;
    std::string luogo;
};

std::string elenco(const std::vector<servito>& voci) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& v : voci) j.push_back({{"nome", v.nome}, {"url", v.url}, {"luogo", v.luogo}});
    return j.dump();
}

// A good server whose pings take `ritardo`; downloads end at once, so a chosen one
// finishes the run quickly.
void conRitardo(serverHTTPFinto& s, std::chrono::milliseconds ritardo) {
    prova::serverCompleto(s, infoBuona);
    s.su("/retemetro/ping", [ritardo](const prova::richiesta&, prova::connessione& c) {
        c.attendi(ritardo);
        prova::rispondi(c, 200, "text/plain", "");
    });
}

// Accepts and reads, never answers.
void muto(serverHTTPFinto& s) {
    s.altrimenti([](const prova::richiesta&, prova::connessione& c) { c.attendi(60s); });
}

int richieste(const serverHTTPFinto& s, std::string_view prefisso) {
    int n = 0;
    for (const auto& v : s.richieste()) n += v.riga.starts_with(prefisso) ? 1 : 0;
    return n;
}

const std::vector<std::string> breve = {"-mode",   "http", "-time",         "1", "-streams", "1",
                                        "-warmup", "0",    "-download-only"};

std::vector<std::string> con(std::vector<std::string> a) {
    a.insert(a.end(), breve.begin(), breve.end());
    return a;
}

TEST(Flotta, NearestHealthyServerWins) {
    serverHTTPFinto lento, veloce, medio, silenzioso, drenante, pieno;
    conRitardo(lento, 150ms);
    conRitardo(veloce, 0ms);
    conRitardo(medio, 50ms);
    muto(silenzioso);
    conRitardo(drenante, 0ms);
    drenante.su("/retemetro/info", [](const prova::richiesta&, prova::connessione& c) {
        prova::rispondiJSON(c, 200,
                            R"({"nodo":"d","tuo_ip":"x","porta_grezza":0,"drenaggio":true})");
    });
    conRitardo(pieno, 0ms);
    pieno.su("/retemetro/info", [](const prova::richiesta&, prova::connessione& c) {
        prova::rispondi(c, 429, "text/plain", "Too Many Requests\n");
    });
    const fileTemporaneo f(elenco({{"Lento", lento.url(), "Oslo, NO"},
                                   {"Silenzioso", silenzioso.url(), ""},
                                   {"Drenante", drenante.url(), ""},
                                   {"Pieno", pieno.url(), ""},
                                   {"Medio", medio.url(), ""},
                                   {"Veloce", veloce.url(), "Milano, IT"}}));

    const auto umano = prova::eseguiClient(con({"-servers", f.percorso}), 30s);
    ASSERT_EQ(umano.stato, 0) << umano.err;
    EXPECT_EQ(umano.err, "");
    const std::string banner =
        "  " + veloce.url() + " \u00b7 1 streams \u00b7 1 s per direction\n\n";
    EXPECT_NE(umano.out.find(banner + "  chosen       Veloce \u00b7 Milano, IT \u00b7 probe "),
              std::string::npos)
        << umano.out;
    for (const auto* s : {&lento, &medio, &drenante, &pieno}) {
        EXPECT_EQ(richieste(*s, "GET /retemetro/down"), 0);
    }
    EXPECT_GT(richieste(veloce, "GET /retemetro/down"), 0);

    // The record gets the chosen server and the count probed after every other key; the
    // output is the record alone.
    const auto macchina = prova::eseguiClient(con({"-servers", f.percorso, "-json"}), 30s);
    ASSERT_EQ(macchina.stato, 0) << macchina.err;
    EXPECT_EQ(macchina.err, "");
    ASSERT_EQ(std::count(macchina.out.begin(), macchina.out.end(), '\n'), 1) << macchina.out;
    const auto j = nlohmann::ordered_json::parse(macchina.out);
    EXPECT_EQ(j.at("server_scelto"), veloce.url());
    EXPECT_EQ(j.at("server_sondati"), 6);
    const auto ultime = std::prev(j.end(), 2);
    EXPECT_EQ(ultime.key(), "server_scelto");
}

// Chosen, then refusing when the test starts, whether at the information or at the
// first download alone: the next nearest takes the run, and the output names it alone,
// with no line of the server passed over.
TEST(Flotta, RefusalAtTheStartFallsToTheNext) {
    using gestore = serverHTTPFinto::gestore;
    const auto soloLaPrima = [](gestore prima, gestore poi) -> gestore {
        auto contate = std::make_shared<std::atomic<int>>(0);
        return [=](const prova::richiesta& r, prova::connessione& c) {
            (contate->fetch_add(1) == 0 ? prima : poi)(r, c);
        };
    };
    const gestore info = [](const prova::richiesta&, prova::connessione& c) {
        prova::rispondiJSON(c, 200, infoBuona);
    };
    const gestore troppe = [](const prova::richiesta&, prova::connessione& c) {
        prova::rispondi(c, 429, "text/plain", "Too Many Requests\n");
    };
    const gestore infinito = [](const prova::richiesta&, prova::connessione& c) {
        prova::corpoInfinito(c);
    };
    const gestore troncato = [](const prova::richiesta&, prova::connessione& c) { c.chiudi(true); };
    struct caso {
        std::string nome;
        std::string percorso;  // of the first server, given its own handler
        gestore prima, poi;    // its first request there, the later ones
        int download;          // download requests the first server then sees
    };
    const std::vector<caso> casi = {
        {"information refused", "/retemetro/info", info, troppe, 0},
        {"first download 429", "/retemetro/down", troppe, infinito, 1},
        {"first download reset", "/retemetro/down", troncato, infinito, 1},
    };
    for (const auto& c : casi) {
        for (const bool json : {false, true}) {
            serverHTTPFinto primo, secondo;
            conRitardo(primo, 0ms);
            primo.su(c.percorso, soloLaPrima(c.prima, c.poi));
            conRitardo(secondo, 100ms);
            const fileTemporaneo f(
                elenco({{"Secondo", secondo.url(), "Bari, IT"}, {"Primo", primo.url(), ""}}));
            auto argomenti = con({"-servers", f.percorso});
            if (json) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 60s);
            ASSERT_EQ(e.stato, 0) << c.nome << ": " << e.err;
            EXPECT_EQ(e.err, "") << c.nome;
            EXPECT_EQ(e.out.find(primo.url()), std::string::npos) << c.nome << ": " << e.out;
            if (json) {
                EXPECT_EQ(nlohmann::json::parse(e.out).at("server_scelto"), secondo.url());
            } else {
                const std::string inizio = "  " + secondo.url() +
                                           " \u00b7 1 streams \u00b7 1 s per direction\n\n"
                                           "  chosen       Secondo \u00b7 Bari, IT \u00b7 probe ";
                EXPECT_NE(e.out.find(inizio), std::string::npos) << c.nome << ": " << e.out;
                EXPECT_EQ(e.out.find("chosen"), e.out.rfind("chosen")) << c.nome;
            }
            EXPECT_EQ(richieste(primo, "GET /retemetro/down"), c.download) << c.nome;
            EXPECT_GT(richieste(secondo, "GET /retemetro/down"), 1) << c.nome;
        }
    }
}

TEST(Flotta, NoServerAnswersIsFatal) {
    serverHTTPFinto chiuso, silenzioso;
    chiuso.smettiDiAscoltare();
    muto(silenzioso);
    const fileTemporaneo f(elenco({{"A", chiuso.url(), ""}, {"B", silenzioso.url(), ""}}));
    const auto inizio = orologio::now();
    const auto e = prova::eseguiClient(con({"-servers", f.percorso, "-json"}), 30s);
    EXPECT_LT(orologio::now() - inizio, prova::entro(2s, 3s));
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "\n  error: no server of the list " + f.percorso +
                         " can take a test now (2 probed)\n\n");
}

// Servers that refuse every connection: a run on a list of them ends at once, and the count
// in its message tells which list it read.
struct chiusi {
    std::vector<std::unique_ptr<serverHTTPFinto>> server;
    std::string lista;

    explicit chiusi(int quanti) {
        std::vector<servito> voci;
        for (int i = 0; i < quanti; ++i) {
            server.push_back(std::make_unique<serverHTTPFinto>());
            server.back()->smettiDiAscoltare();
            voci.push_back({"c" + std::to_string(i), server.back()->url(), ""});
        }
        lista = elenco(voci);
    }
};

// -servers given a URL: what is there is the list when it is a JSON array, valid or not;
// anything else makes the URL a server's base, whose list is under it. A broken list is
// reported, never passed over for another.
TEST(Flotta, ListAtAUrlOrUnderAServersBase) {
    const chiusi due(2), tre(3);
    struct caso {
        std::string nome;
        std::string percorso;  // asked for, after the fake server's address
        std::string corpo;     // served there as JSON; nothing means a 404
        std::string errore;    // after "\n  error: " and before "\n\n"; LIST is the URL
        bool sottoBase;        // the base's list was asked for, at this very path
    };
    const std::vector<caso> casi = {
        {"a list", "/elenco.json", due.lista,
         "no server of the list LIST can take a test now (2 probed)", false},
        {"a list, the scheme in capitals", "/elenco.json", due.lista,
         "no server of the list LIST can take a test now (2 probed)", false},
        {"an empty list", "/elenco.json", "[]",
         "cannot use the server list LIST: the list names no server", false},
        {"a list with a bad entry", "/elenco.json", R"([{"url":5}])",
         "cannot use the server list LIST: entry 1: \"url\" is not a string", false},
        {"nothing there", "/base", "", "no server of the list LIST can take a test now (3 probed)",
         true},
        {"an object there", "/base", R"({"nodo":"n"})",
         "no server of the list LIST can take a test now (3 probed)", true},
        {"the base with a slash", "/base/", "",
         "no server of the list LIST can take a test now (3 probed)", true},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        serverHTTPFinto fonte;
        const std::string corpo = c.corpo;
        fonte.su(c.percorso, [corpo](const prova::richiesta&, prova::connessione& k) {
            if (corpo.empty()) {
                prova::rispondi(k, 404, "text/plain", "not found\n");
            } else {
                prova::rispondiJSON(k, 200, corpo);
            }
        });
        fonte.su("/base/retemetro/servers", [&](const prova::richiesta&, prova::connessione& k) {
            prova::rispondiJSON(k, 200, tre.lista);
        });
        std::string url = fonte.url() + c.percorso;
        if (c.nome.ends_with("capitals")) url.replace(0, 4, "HTTP");
        const auto e = prova::eseguiClient(con({"-servers", url, "-json"}), 30s);
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.out, "");
        std::string errore = c.errore;
        errore.replace(errore.find("LIST"), 4, url);
        EXPECT_EQ(e.err, "\n  error: " + errore + "\n\n");
        EXPECT_EQ(richieste(fonte, "GET " + c.percorso + " "), 1);
        EXPECT_EQ(richieste(fonte, "GET /base/retemetro/servers "), c.sottoBase ? 1 : 0);
    }
}

// A list fetched from a URL, end to end: its one server is probed and runs the test.
TEST(Flotta, RunFromAListAtAUrl) {
    serverHTTPFinto fonte, buono;
    conRitardo(buono, 0ms);
    const std::string lista = elenco({{"Buono", buono.url(), ""}});
    fonte.su("/flotta/elenco.json", [&](const prova::richiesta&, prova::connessione& c) {
        prova::rispondiJSON(c, 200, lista);
    });
    const auto e =
        prova::eseguiClient(con({"-servers", fonte.url() + "/flotta/elenco.json", "-json"}), 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err, "");
    const auto j = nlohmann::json::parse(e.out);
    EXPECT_EQ(j.at("server_scelto"), buono.url());
    EXPECT_EQ(j.at("server_sondati"), 1);
    EXPECT_GT(richieste(buono, "GET /retemetro/down"), 1);
    EXPECT_EQ(fonte.richieste().size(), 1u);
}

// Every server passes its probe, then refuses the test itself: the nearest three are tried,
// one request each, the rest never asked, and the run ends with the list's own message.
TEST(Flotta, AtMostThreeServersTriedAfterTheProbe) {
    std::vector<std::unique_ptr<serverHTTPFinto>> server;
    std::vector<servito> voci;
    // Listed farthest first, so that nearness, not the list's order, picks those tried.
    for (int i = 4; i >= 0; --i) {
        server.push_back(std::make_unique<serverHTTPFinto>());
        conRitardo(*server.back(), i * 100ms);
        server.back()->su("/retemetro/down", [](const prova::richiesta&, prova::connessione& c) {
            prova::rispondi(c, 429, "text/plain", "Too Many Requests\n");
        });
        voci.push_back({"s" + std::to_string(i), server.back()->url(), ""});
    }
    const fileTemporaneo f(elenco(voci));
    const auto e = prova::eseguiClient(con({"-servers", f.percorso}), 30s);
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "\n  error: no server of the list " + f.percorso +
                         " can take a test now (5 probed)\n\n");
    // server[k] pings with a delay of (4 - k) * 100 ms.
    std::vector<int> download;
    for (const auto& s : server) download.push_back(richieste(*s, "GET /retemetro/down"));
    EXPECT_EQ(download, (std::vector<int>{0, 0, 1, 1, 1}));
}

TEST(Flotta, UnusableListsAndOptionErrors) {
    const fileTemporaneo vuoto("[]");
    const auto a = prova::eseguiClient({"-servers", vuoto.percorso}, 30s);
    EXPECT_EQ(a.stato, 1);
    EXPECT_EQ(a.err, "\n  error: cannot use the server list " + vuoto.percorso +
                         ": the list names no server\n\n");
    const auto b = prova::eseguiClient({"-servers", "/nonexistent/list.json"}, 30s);
    EXPECT_EQ(b.stato, 1);
    EXPECT_NE(b.err.find("/nonexistent/list.json: cannot open the file"), std::string::npos);
    const auto c = prova::eseguiClient({"-servers", vuoto.percorso, "-server", "http://x"}, 30s);
    EXPECT_EQ(c.stato, 2);
    EXPECT_TRUE(c.err.starts_with("flags -server and -servers do not go together\n")) << c.err;
}

// Connecting to 0.0.0.0 reaches this machine: a server listening on loopback stands for
// what a list must never reach, and shows whether anything got there.
std::string perZero(const serverHTTPFinto& s, const std::string& percorso) {
    return "Location: http://0.0.0.0:" + std::to_string(s.porta()) + percorso;
}

// A list may not lead to a link-local address (where clouds serve their machines'
// metadata) or one that is no host's, not even through a redirect: such an entry is passed
// over before a byte goes there, and named on standard error; a list naming nothing else
// is refused.
TEST(Flotta, ForbiddenEntriesPassedOverAndNamed) {
    serverHTTPFinto buono, deviante, trappola;
    conRitardo(buono, 0ms);
    conRitardo(trappola, 0ms);
    deviante.su("/retemetro/info", [&](const prova::richiesta&, prova::connessione& c) {
        c.scrivi(prova::testa(302, {perZero(trappola, "/retemetro/info"), "Content-Length: 0"}));
    });
    const fileTemporaneo f(elenco({{"meta", "http://169.254.169.254", ""},
                                   {"giro", deviante.url(), ""},
                                   {"buono", buono.url(), ""}}));
    const auto e = prova::eseguiClient(con({"-servers", f.percorso, "-json"}), 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(nlohmann::json::parse(e.out).at("server_scelto"), buono.url());
    const std::string mai = " is a link-local address, which no server list may name\n";
    const std::string lista = "server list " + f.percorso + ": ";
    EXPECT_EQ(e.err, lista + "entry 1 (http://169.254.169.254) passed over: 169.254.169.254" + mai +
                         lista + "entry 2 (" + deviante.url() +
                         ") passed over: 0.0.0.0 is not a host's address, which no server list "
                         "may name\n");
    EXPECT_EQ(deviante.richieste().size(), 1u);
    EXPECT_EQ(trappola.connessioni(), 0);

    const fileTemporaneo solo(elenco({{"meta", "http://169.254.169.254:80", ""}}));
    const auto s = prova::eseguiClient(con({"-servers", solo.percorso, "-json"}), 30s);
    EXPECT_EQ(s.stato, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "server list " + solo.percorso +
                         ": entry 1 (http://169.254.169.254:80) passed over: 169.254.169.254" +
                         mai + "\n  error: no server of the list " + solo.percorso +
                         " can take a test now (1 probed)\n\n");
    // Refused before connecting: nothing waited for an answer from there.
    EXPECT_LT(s.durata, prova::entro(500ms, 1s));
}

// The run on the chosen server is held to its list's rules too: once chosen, a server that
// redirects the test's download where the list may not lead gets nothing there.
TEST(Flotta, RunOnTheChosenServerHeldToTheList) {
    serverHTTPFinto s, trappola;
    conRitardo(s, 0ms);
    prova::serverCompleto(trappola, infoBuona);
    s.su("/retemetro/down", [&](const prova::richiesta& r, prova::connessione& c) {
        if (r.destinazione.ends_with("bytes=1")) {
            prova::rispondiCorpo(c, 200, 1);
            return;
        }
        c.scrivi(prova::testa(302, {perZero(trappola, "/retemetro/down"), "Content-Length: 0"}));
    });
    const fileTemporaneo f(elenco({{"giro", s.url(), ""}}));
    const auto e = prova::eseguiClient(con({"-servers", f.percorso, "-json"}), 30s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_GE(richieste(s, "GET /retemetro/down"), 2);
    EXPECT_EQ(trappola.connessioni(), 0);
}

// Fifty servers, the first forty of which never answer: every probe still ends within
// the probing time, and never more than the bounded number are open at once.
TEST(Flotta, ProbingIsBoundedInTimeAndConnections) {
    std::vector<std::unique_ptr<serverHTTPFinto>> server;
    std::vector<servito> voci;
    for (int i = 0; i < 50; ++i) {
        server.push_back(std::make_unique<serverHTTPFinto>());
        if (i < 40) {
            muto(*server.back());
        } else {
            conRitardo(*server.back(), 0ms);
        }
        voci.push_back({"s" + std::to_string(i), server.back()->url(), ""});
    }
    const fileTemporaneo f(elenco(voci));
    const auto inizio = orologio::now();
    const auto e = prova::eseguiClient(con({"-servers", f.percorso, "-json"}), 60s);
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto j = nlohmann::json::parse(e.out);
    EXPECT_EQ(j.at("server_sondati"), 50);

    orologio::time_point primaProva = orologio::time_point::max();
    std::vector<orologio::time_point> arrivi;
    for (std::size_t i = 0; i < server.size(); ++i) {
        for (const auto& v : server[i]->richieste()) {
            if (v.riga.starts_with("GET /retemetro/info")) arrivi.push_back(v.arrivo);
            if (v.riga.starts_with("GET /retemetro/down"))
                primaProva = std::min(primaProva, v.arrivo);
        }
        if (i < 40) {
            EXPECT_EQ(richieste(*server[i], "GET /retemetro/down"), 0);
        }
    }
    EXPECT_EQ(j.at("server_scelto").get<std::string>().substr(0, 17), "http://127.0.0.1:");
    // Probing, choosing and the process's own start before the first measured request.
    EXPECT_LT(primaProva - inizio, prova::entro(2s, 1500ms));
    // The first forty hold their places until their share of the time is over, so within
    // any shorter span no more than the bound can have started.
    std::sort(arrivi.begin(), arrivi.end());
    ASSERT_GE(arrivi.size(), 16u);
    const auto entro300 = std::upper_bound(arrivi.begin(), arrivi.end(), arrivi.front() + 300ms);
    EXPECT_LE(entro300 - arrivi.begin(), 16);
}

// A build that ships a list uses it only when the command line names no server.
TEST(Flotta, BuildDefaultListOnlyWithoutAServer) {
    zorarezo::inizializzaHTTP();
    serverHTTPFinto s;
    conRitardo(s, 0ms);
    const fileTemporaneo f(elenco({{"Casa", s.url(), ""}}));
    const zorarezo::ambiente amb{1, false, "http://127.0.0.1:9", f.percorso};
    const auto esegui = [&](std::vector<std::string_view> argomenti) {
        for (const auto& a : breve) argomenti.push_back(a);
        argomenti.push_back("-json");
        zorarezo::uscitaMemoria out, err;
        const int stato = zorarezo::esegui("zorarezo", argomenti, {out, err}, amb, {});
        std::string testo;
        for (const auto& t : out.scritture) testo += t;
        for (const auto& t : err.scritture) testo += t;
        return std::make_pair(stato, testo);
    };
    const auto [stato, testo] = esegui({});
    ASSERT_EQ(stato, 0) << testo;
    EXPECT_EQ(nlohmann::json::parse(testo).at("server_scelto"), s.url());
    // Given the default server by name, the run goes there, not to the list.
    const auto [statoServer, testoServer] = esegui({"-server", "http://127.0.0.1:9"});
    EXPECT_EQ(statoServer, 1);
    EXPECT_TRUE(testoServer.starts_with("\n  error: cannot reach http://127.0.0.1:9"))
        << testoServer;
}

// Three real servers; the client is given one of them, which serves the fleet's list.
TEST(Flotta, RealServersOneServingTheList) {
    prova::serverVero a, b;
    const auto base = [](const prova::serverVero& s) {
        return "http://127.0.0.1:" + std::to_string(s.portaHTTP());
    };
    const fileTemporaneo f(elenco({{"A", base(a), "Torino, IT"}, {"B", base(b), "Bari, IT"}}));
    prova::serverVero c({"--fleet", f.percorso});
    const auto e = prova::eseguiClient(con({"-servers", base(c), "-json"}), 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto j = nlohmann::json::parse(e.out);
    EXPECT_EQ(j.at("server_sondati"), 2);
    const std::string scelto = j.at("server_scelto");
    ASSERT_TRUE(scelto == base(a) || scelto == base(b)) << scelto;
    // The chosen one logs the first byte it gave while being chosen, then the test.
    auto& usato = scelto == base(a) ? a : b;
    const auto prove = usato.prove("http-down", 2);
    ASSERT_EQ(prove.size(), 2u);
    EXPECT_EQ(std::min(prove[0].byte, prove[1].byte), 1u);
    EXPECT_GT(std::max(prove[0].byte, prove[1].byte), 1u);
}

}  // namespace
