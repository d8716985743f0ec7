// The HTTP latency probe against pings that answer, fail, stall or take their time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "http_finto.hpp"
#include "processo.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/misure/latenza_http.hpp"

namespace {

using namespace std::chrono_literals;
using prova::connessione;
using prova::richiesta;
using prova::serverHTTPFinto;

const bool httpPronto = (zorarezo::inizializzaHTTP(), true);

// A stalled ping costs its limit; a short one keeps the cases quick.
zorarezo::impostazioni limiteBreve() {
    zorarezo::impostazioni imp;
    imp.limitePing = 300ms;
    return imp;
}

void pong(connessione& c) {
    prova::rispondi(c, 200, "text/plain", "pong");
}

struct casoPing {
    const char* nome;
    serverHTTPFinto::gestore gestore;
    std::size_t campioni;
    int connessioni;  // -1: not looked at
};

// Attempt 0 opens the connection and never counts; every later attempt that gets a
// response counts, whatever its status and however its body ends.
TEST(LatenzaHTTP, WhichAttemptsCount) {
    const std::vector<casoPing> casi = {
        {"every ping answered", [](const richiesta&, connessione& c) { pong(c); }, 19, 1},
        {"404 pings",
         [](const richiesta&, connessione& c) { prova::rispondi(c, 404, "text/plain", "no"); }, 19,
         1},
        {"500 pings",
         [](const richiesta&, connessione& c) { prova::rispondi(c, 500, "text/plain", ""); }, 19,
         1},
        {"first connection reset",
         [](const richiesta& r, connessione& c) {
             if (r.numero == 0) {
                 c.chiudi(true);
             } else {
                 pong(c);
             }
         },
         19, 2},
        {"first connection closed unanswered",
         [](const richiesta& r, connessione& c) {
             if (r.numero == 0) {
                 c.chiudi();
             } else {
                 pong(c);
             }
         },
         19, 2},
        {"connection closed after each answer",
         [](const richiesta&, connessione& c) {
             prova::rispondi(c, 200, "text/plain", "pong", true);
         },
         19, 20},
        {"body cut short",
         [](const richiesta&, connessione& c) {
             c.scrivi(prova::testa(200, {"Content-Length: 100"}) + "only ten..");
             c.chiudi();
         },
         19, 20},
        {"only attempt 0 answered",
         [](const richiesta& r, connessione& c) {
             if (r.connessione == 0 && r.ordine == 0) {
                 pong(c);
             } else {
                 c.chiudi(true);
             }
         },
         0, -1},
        {"every ping refused", [](const richiesta&, connessione& c) { c.chiudi(true); }, 0, -1},
        {"attempt 5 gets no answer in time",
         [](const richiesta& r, connessione& c) {
             if (r.numero == 5) {
                 c.attendi(5s);
                 c.chiudi();
             } else {
                 pong(c);
             }
         },
         18, 2},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        serverHTTPFinto s;
        s.su("/retemetro/ping", caso.gestore);
        const auto inizio = std::chrono::steady_clock::now();
        const auto campioni = zorarezo::latenzaHTTP(s.url(), false, limiteBreve());
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(0ms, 3s));
        EXPECT_EQ(campioni.size(), caso.campioni);
        for (const double c : campioni) EXPECT_GT(c, 0);
        if (caso.connessioni >= 0) {
            EXPECT_EQ(s.connessioni(), caso.connessioni);
        }
        for (const auto& v : s.richieste()) EXPECT_EQ(v.riga, "GET /retemetro/ping HTTP/1.1");
    }
}

// A sample needs a whole head of the response no redirect followed; one that never
// arrives whole, or a redirect that leads nowhere, is no answer. A head whose body is
// then cut short is one.
TEST(LatenzaHTTP, OnlyAWholeHeadIsAnAnswer) {
    // Requests to /r/N redirect to /r/N+1 until `ultimo`, which answers.
    const auto catena = [](int ultimo) {
        return [ultimo](serverHTTPFinto& s, int) {
            s.su("/retemetro/ping", [](const richiesta&, connessione& c) {
                c.scrivi(prova::testa(302, {"Location: /r/1", "Content-Length: 0"}));
            });
            s.altrimenti([ultimo](const richiesta& r, connessione& c) {
                const int n = std::stoi(r.percorso.substr(3));
                if (n >= ultimo) {
                    pong(c);
                } else {
                    c.scrivi(prova::testa(
                        302, {"Location: /r/" + std::to_string(n + 1), "Content-Length: 0"}));
                }
            });
        };
    };
    const auto solo = [](serverHTTPFinto::gestore g) {
        return [g](serverHTTPFinto& s, int) { s.su("/retemetro/ping", g); };
    };
    struct caso {
        const char* nome;
        std::function<void(serverHTTPFinto&, int rifiuta)> prepara;
        std::size_t campioni;
    };
    const std::vector<caso> casi = {
        {"a chain of 10 redirects", catena(10), 19},
        {"a chain of 11 redirects", catena(11), 0},
        {"a redirect to a port that refuses",
         [](serverHTTPFinto& s, int rifiuta) {
             s.su("/retemetro/ping", [rifiuta](const richiesta&, connessione& c) {
                 c.scrivi(prova::testa(302, {"Location: http://127.0.0.1:" +
                                                 std::to_string(rifiuta) + "/retemetro/ping",
                                             "Content-Length: 0"}));
             });
         },
         0},
        {"a status line, then the connection closed", solo([](const richiesta&, connessione& c) {
             c.scrivi("HTTP/1.1 200 OK\r\n");
             c.chiudi();
         }),
         0},
        {"a header line broken off", solo([](const richiesta&, connessione& c) {
             c.scrivi("HTTP/1.1 200 OK\r\nContent-Le");
             c.chiudi();
         }),
         0},
        {"an interim head, then the status line alone", solo([](const richiesta&, connessione& c) {
             c.scrivi("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n");
             c.chiudi();
         }),
         0},
        {"a whole head, then the body cut short", solo([](const richiesta&, connessione& c) {
             c.scrivi(prova::testa(200, {"Content-Length: 100"}) + "only ten..");
             c.chiudi();
         }),
         19},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto chiuso;
        chiuso.smettiDiAscoltare();
        serverHTTPFinto s;
        k.prepara(s, chiuso.porta());
        const auto campioni = zorarezo::latenzaHTTP(s.url(), false, limiteBreve());
        EXPECT_EQ(campioni.size(), k.campioni);
    }
}

// The stalled body is timed up to the limit that cut it: that sample is the fifth
// recorded one (attempt 5), and it is as long as the limit.
TEST(LatenzaHTTP, BodyCutByTheLimitIsTimed) {
    serverHTTPFinto s;
    s.su("/retemetro/ping", [](const richiesta& r, connessione& c) {
        if (r.numero == 5) {
            c.scrivi(prova::testa(200, {"Content-Length: 10"}) + "po");
            c.attendi(5s);
            c.chiudi();
        } else {
            pong(c);
        }
    });
    const auto campioni = zorarezo::latenzaHTTP(s.url(), false, limiteBreve());
    ASSERT_EQ(campioni.size(), 19u);
    EXPECT_GE(campioni[4], 290);
    EXPECT_LT(campioni[4], 1000);
    EXPECT_EQ(std::max_element(campioni.begin(), campioni.end()) - campioni.begin(), 4);
}

// Each sample is the time of its own exchange, in the order measured: attempt n waits
// 20 + 2n ms on the server, so sample i (attempt i + 1) is at least that long, and not
// much longer on loopback.
TEST(LatenzaHTTP, SamplesTimeTheirOwnExchange) {
    serverHTTPFinto s;
    s.su("/retemetro/ping", [](const richiesta& r, connessione& c) {
        c.attendi(std::chrono::milliseconds(20 + 2 * r.numero));
        pong(c);
    });
    const auto campioni = zorarezo::latenzaHTTP(s.url(), false, zorarezo::impostazioni{});
    ASSERT_EQ(campioni.size(), 19u);
    std::vector<double> eccesso;
    for (std::size_t i = 0; i < campioni.size(); ++i) {
        const double attesa = 20 + 2 * static_cast<double>(i + 1);
        EXPECT_GE(campioni[i], attesa) << "sample " << i;
        eccesso.push_back(campioni[i] - attesa);
    }
    std::nth_element(eccesso.begin(), eccesso.begin() + 9, eccesso.end());
    EXPECT_LT(eccesso[9], 15) << "median time beyond the server's delay";
    EXPECT_EQ(s.connessioni(), 1);
}

// Through the whole program: the statistics come from the pings, and a probe that gets
// nothing gives zeros without failing the run.
TEST(LatenzaHTTP, InTheRunsRecord) {
    struct caso {
        const char* nome;
        serverHTTPFinto::gestore ping;
        bool zeri;
    };
    const std::vector<caso> casi = {
        {"pings of 30 ms",
         [](const richiesta&, connessione& c) {
             c.attendi(30ms);
             pong(c);
         },
         false},
        {"every ping refused", [](const richiesta&, connessione& c) { c.chiudi(true); }, true},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto s;
        prova::serverCompleto(s, R"({"nodo":"n","tuo_ip":"i","porta_grezza":0})", "/");
        s.su("//retemetro/ping", k.ping);
        const auto e = prova::eseguiClient(
            {"-server", s.url() + "/", "-json", "-download-only", "-upload-only"}, 30s);
        EXPECT_EQ(e.stato, 0);
        EXPECT_EQ(e.err, "");
        const auto r = nlohmann::json::parse(e.out);
        const double minimo = r["latenza_min_ms"], media = r["latenza_media_ms"],
                     p95 = r["latenza_p95_ms"];
        if (k.zeri) {
            EXPECT_EQ(minimo, 0);
            EXPECT_EQ(media, 0);
            EXPECT_EQ(p95, 0);
            EXPECT_EQ(r["jitter_ms"], 0);
        } else {
            EXPECT_GE(minimo, 30);
            EXPECT_LT(minimo, 50);
            EXPECT_GE(media, minimo);
            EXPECT_GE(p95, media);
        }
        // The base is used as given: its trailing slash doubles the one of the path.
        int ping = 0;
        for (const auto& v : s.richieste()) {
            if (v.riga.find("ping") == std::string::npos) continue;
            ++ping;
            EXPECT_EQ(v.riga, "GET //retemetro/ping HTTP/1.1");
        }
        EXPECT_GE(ping, 20);  // a refused request may be tried again on a fresh connection
    }
}

}  // namespace
