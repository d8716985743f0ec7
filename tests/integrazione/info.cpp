// The server-information query against a scripted server, and the choice between the
// raw port and HTTP that follows it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "http_finto.hpp"
#include "processo.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/canale/informazioni.hpp"

namespace {

using namespace std::chrono_literals;
using prova::connessione;
using prova::richiesta;
using prova::serverHTTPFinto;

const bool httpPronto = (zorarezo::inizializzaHTTP(), true);

const std::string infoBuona = R"({"nodo":"Milano-1","tuo_ip":"203.0.113.9","porta_grezza":0})";

struct casoCorpo {
    const char* nome;
    int stato;
    std::string tipo;
    std::string corpo;
    bool accettato;
    std::string nodo;
    std::string ip;
    std::int64_t porta;
    std::string errore;  // part of the error text when not accepted
};

// Only the first JSON value of the body matters, whatever the status and whatever follows.
TEST(InfoServer, WhatTheBodyDecides) {
    const std::vector<casoCorpo> casi = {
        {"ok", 200, "application/json",
         R"({"nodo":"Milano-1","tuo_ip":"203.0.113.9","porta_grezza":9000})", true, "Milano-1",
         "203.0.113.9", 9000, ""},
        {"404 with JSON", 404, "application/json",
         R"({"nodo":"n4","tuo_ip":"i4","porta_grezza":4})", true, "n4", "i4", 4, ""},
        {"500 with JSON", 500, "application/json",
         R"({"nodo":"n5","tuo_ip":"i5","porta_grezza":5})", true, "n5", "i5", 5, ""},
        {"further keys", 200, "application/json",
         R"({"nodo":"a","tuo_ip":"b","porta_grezza":7,"carico":[1,2,{"x":null}],"z":"q"})", true,
         "a", "b", 7, ""},
        {"trailing text", 200, "text/plain",
         R"({"nodo":"a","tuo_ip":"b","porta_grezza":7} and some prose)", true, "a", "b", 7, ""},
        {"two values", 200, "application/json", R"({"nodo":"a","tuo_ip":"b"}{"nodo":"c"})", true,
         "a", "b", 0, ""},
        {"port missing", 200, "application/json", R"({"nodo":"a","tuo_ip":"b"})", true, "a", "b", 0,
         ""},
        {"port null", 200, "application/json", R"({"nodo":"a","tuo_ip":"b","porta_grezza":null})",
         true, "a", "b", 0, ""},
        {"negative port", 200, "application/json", R"({"nodo":"a","tuo_ip":"b","porta_grezza":-3})",
         true, "a", "b", -3, ""},
        {"keys in other case", 200, "application/json", R"({"NODO":"grande","Tuo_IP":"10.9.8.7"})",
         true, "grande", "10.9.8.7", 0, ""},
        {"HTML page", 200, "text/html", "<!DOCTYPE html><html><body>maintenance</body></html>",
         false, "", "", 0, "invalid JSON"},
        {"empty body", 200, "application/json", "", false, "", "", 0, "empty"},
        {"blank body", 200, "application/json", " \r\n ", false, "", "", 0, "empty"},
        {"cut short", 200, "application/json", R"({"nodo":"a","tuo_)", false, "", "", 0,
         "ended inside"},
        {"port as text", 200, "application/json",
         R"({"nodo":"a","tuo_ip":"b","porta_grezza":"9000"})", false, "", "", 0, "porta_grezza"},
        {"port with fraction", 200, "application/json",
         R"({"nodo":"a","tuo_ip":"b","porta_grezza":9000.5})", false, "", "", 0, "fraction"},
        {"port written with .0", 200, "application/json",
         R"({"nodo":"a","tuo_ip":"b","porta_grezza":9000.0})", false, "", "", 0, "fraction"},
        {"node as number", 200, "application/json", R"({"nodo":12,"tuo_ip":"b"})", false, "", "", 0,
         "nodo"},
        {"an array", 200, "application/json", R"([{"nodo":"a"}])", false, "", "", 0, "object"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        serverHTTPFinto s;
        s.su("/retemetro/info", [&](const richiesta&, connessione& c) {
            prova::rispondi(c, caso.stato, caso.tipo, caso.corpo);
        });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        if (caso.accettato) {
            EXPECT_EQ(e.errore, "");
            EXPECT_EQ(e.info.nodo, caso.nodo);
            EXPECT_EQ(e.info.tuoIP, caso.ip);
            EXPECT_EQ(e.info.portaGrezza, caso.porta);
        } else {
            EXPECT_NE(e.errore.find(caso.errore), std::string::npos) << e.errore;
            EXPECT_EQ(e.info.nodo, "");
            EXPECT_EQ(e.info.tuoIP, "");
            EXPECT_EQ(e.info.portaGrezza, 0);
        }
    }
}

// Keys other than the three are ignored whatever they hold, fractions included.
TEST(InfoServer, FractionsInOtherKeysIgnored) {
    for (const std::string corpo :
         {R"({"nodo":"a","tuo_ip":"b","porta_grezza":7,"carico":0.75})",
          R"({"nodo":"a","tuo_ip":"b","porta_grezza":7,"posizione":{"lat":45.46,"lon":9.19}})",
          R"({"versione":1e3,"nodo":"a","tuo_ip":"b","porta_grezza":7})"}) {
        SCOPED_TRACE(corpo);
        serverHTTPFinto s;
        s.su("/retemetro/info",
             [&](const richiesta&, connessione& c) { prova::rispondiJSON(c, 200, corpo); });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_EQ(e.errore, "");
        EXPECT_EQ(e.info.nodo, "a");
        EXPECT_EQ(e.info.portaGrezza, 7);
    }
}

// The client stops reading once the first value is whole: a server that keeps the body
// open, idle or flooding, does not hold up the run.
TEST(InfoServer, BodyThatNeverEndsAfterTheObject) {
    for (const bool inondazione : {false, true}) {
        SCOPED_TRACE(inondazione ? "flooding" : "idle");
        serverHTTPFinto s;
        s.su("/retemetro/info", [&](const richiesta&, connessione& c) {
            if (!c.scrivi(prova::testa(200, {"Content-Type: application/json"})) ||
                !c.scriviCorpo(infoBuona + "\n")) {
                return;
            }
            if (inondazione) {
                const std::string spazi(64 * 1024, ' ');
                while (c.scriviCorpo(spazi)) {
                }
            } else {
                c.attendi(30s);
            }
            c.chiudi();
        });
        const auto inizio = std::chrono::steady_clock::now();
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(0ms, 2s));
        EXPECT_EQ(e.errore, "");
        EXPECT_EQ(e.info.nodo, "Milano-1");
    }
}

// What goes on the wire: the path appended as plain text, HTTP/1.1, and nothing that asks
// for a compressed answer.
TEST(InfoServer, TheRequestAsSent) {
    serverHTTPFinto s;
    s.altrimenti([](const richiesta&, connessione& c) { prova::rispondiJSON(c, 200, infoBuona); });
    ASSERT_EQ(zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{}).errore, "");
    ASSERT_EQ(zorarezo::chiediInfo(s.url() + "/", false, zorarezo::impostazioni{}).errore, "");
    ASSERT_EQ(zorarezo::chiediInfo(s.url() + "/base", false, zorarezo::impostazioni{}).errore, "");
    const auto viste = s.richieste();
    ASSERT_EQ(viste.size(), 3u);
    EXPECT_EQ(viste[0].riga, "GET /retemetro/info HTTP/1.1");
    EXPECT_EQ(viste[1].riga, "GET //retemetro/info HTTP/1.1");
    EXPECT_EQ(viste[2].riga, "GET /base/retemetro/info HTTP/1.1");
    for (const auto& v : viste) {
        for (const auto& h : v.intestazioni) {
            EXPECT_NE(h.rfind("Accept-Encoding", 0), 0u) << h;
            EXPECT_NE(h.rfind("TE:", 0), 0u) << h;
            EXPECT_NE(h.rfind("Upgrade", 0), 0u) << h;
        }
    }
}

// Proxy variables of the environment are not obeyed: the request goes straight to the
// server, and the would-be proxy sees nothing.
TEST(InfoServer, EnvironmentProxyIgnored) {
    serverHTTPFinto s;
    serverHTTPFinto proxy;
    s.su("/retemetro/info",
         [](const richiesta&, connessione& c) { prova::rispondiJSON(c, 200, infoBuona); });
    proxy.altrimenti([](const richiesta&, connessione& c) {
        prova::rispondiJSON(c, 200, R"({"nodo":"via-proxy","tuo_ip":"x"})");
    });
    const char* nomi[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* n : nomi) ::setenv(n, proxy.url().c_str(), 1);
    const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
    for (const char* n : nomi) ::unsetenv(n);
    EXPECT_EQ(e.errore, "");
    EXPECT_EQ(e.info.nodo, "Milano-1");
    EXPECT_EQ(proxy.connessioni(), 0);
}

// Redirects are followed within http and https only, and at most ten times.
TEST(InfoServer, Redirects) {
    serverHTTPFinto destinazione;
    destinazione.su("/retemetro/info", [](const richiesta&, connessione& c) {
        prova::rispondiJSON(c, 200, infoBuona);
    });

    {
        SCOPED_TRACE("to another http server");
        serverHTTPFinto s;
        s.su("/retemetro/info", [&](const richiesta&, connessione& c) {
            c.scrivi(prova::testa(
                302, {"Location: " + destinazione.url() + "/retemetro/info", "Content-Length: 0"}));
        });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_EQ(e.errore, "");
        EXPECT_EQ(e.info.nodo, "Milano-1");
    }
    {
        SCOPED_TRACE("a loop");
        serverHTTPFinto s;
        s.su("/retemetro/info", [](const richiesta&, connessione& c) {
            c.scrivi(prova::testa(302, {"Location: /retemetro/info", "Content-Length: 0"}));
        });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_NE(e.errore, "");
        EXPECT_EQ(s.richieste().size(), 11u);  // the request and ten redirects
    }
    {
        SCOPED_TRACE("ten hops are allowed");
        serverHTTPFinto s;
        s.altrimenti([](const richiesta& r, connessione& c) {
            if (r.numero < 10) {
                c.scrivi(prova::testa(
                    302, {"Location: /hop" + std::to_string(r.numero), "Content-Length: 0"}));
            } else {
                prova::rispondiJSON(c, 200, infoBuona);
            }
        });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_EQ(e.errore, "");
        EXPECT_EQ(e.info.nodo, "Milano-1");
    }

    // A file that would be a perfectly good answer, so following the redirect would show.
    const auto cartella =
        std::filesystem::temp_directory_path() / ("info-redirect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(cartella / "retemetro");
    std::ofstream(cartella / "retemetro" / "info") << R"({"nodo":"from-a-file","tuo_ip":"x"})";
    // Stands where an ftp or gopher server would be: it must see no connection.
    serverHTTPFinto ftp;
    for (const std::string& luogo :
         {"file://" + (cartella / "retemetro" / "info").string(),
          "ftp://127.0.0.1:" + std::to_string(ftp.porta()) + "/retemetro/info",
          "gopher://127.0.0.1:" + std::to_string(ftp.porta()) + "/1/retemetro/info"}) {
        SCOPED_TRACE(luogo);
        serverHTTPFinto s;
        s.su("/retemetro/info", [&](const richiesta&, connessione& c) {
            c.scrivi(prova::testa(302, {"Location: " + luogo, "Content-Length: 0"}));
        });
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_NE(e.errore, "");
        EXPECT_EQ(e.info.nodo, "");
    }
    EXPECT_EQ(ftp.connessioni(), 0);
    std::filesystem::remove_all(cartella);
}

// Every way the query fails ends the run the same way: the message on standard error,
// exit status 1, and nothing on standard output even with -json.
TEST(InfoServer, FailureEndsTheRun) {
    serverHTTPFinto html;
    html.su("/retemetro/info", [](const richiesta&, connessione& c) {
        prova::rispondi(c, 200, "text/html", "<html><body>hello</body></html>");
    });
    serverHTTPFinto anello;
    anello.su("/retemetro/info", [](const richiesta&, connessione& c) {
        c.scrivi(prova::testa(301, {"Location: /retemetro/info", "Content-Length: 0"}));
    });
    serverHTTPFinto gopher;  // must see no connection
    const auto cartella =
        std::filesystem::temp_directory_path() / ("info-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(cartella / "retemetro");
    std::ofstream(cartella / "retemetro" / "info") << infoBuona;

    const std::vector<std::string> server = {
        html.url(),
        anello.url(),
        "file://" + cartella.string(),
        "gopher://127.0.0.1:" + std::to_string(gopher.porta()),
    };
    for (const auto& url : server) {
        for (const bool json : {true, false}) {
            SCOPED_TRACE(url + (json ? " -json" : ""));
            std::vector<std::string> argomenti = {"-server", url, "-mode", "http", "-time", "1"};
            if (json) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 20s);
            EXPECT_EQ(e.stato, 1);
            const std::string inizio = "\n  error: cannot reach " + url + ": ";
            EXPECT_EQ(e.err.substr(0, inizio.size()), inizio) << e.err;
            EXPECT_TRUE(e.err.size() > inizio.size() + 2 && e.err.ends_with("\n\n")) << e.err;
            EXPECT_EQ(e.err.find('\n', inizio.size()), e.err.size() - 2) << e.err;
            if (json) {
                EXPECT_EQ(e.out, "");
            } else {
                // The banner came before the query and stays; nothing after it.
                EXPECT_NE(e.out.find("line speed test"), std::string::npos);
                EXPECT_EQ(e.out.find("node"), std::string::npos) << e.out;
            }
        }
    }
    EXPECT_EQ(anello.richieste().size(), 2 * 11u);
    EXPECT_EQ(gopher.connessioni(), 0);
    std::filesystem::remove_all(cartella);
}

// --- the raw port ------------------------------------------------------------------------

// A loopback TCP port in one of two states, kept for the whole test so nobody else takes it:
// bound but refusing every connection, or listening without ever accepting, so that each
// connection the client made stays queued and can be counted afterwards.
class portaGrezza {
  public:
    explicit portaGrezza(bool ascolta) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (ascolta) ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        porta_ = ntohs(a.sin_port);
    }
    ~portaGrezza() { ::close(fd_); }
    int porta() const { return porta_; }

    // Connections made so far; each must have closed without sending a byte.
    int connessioni() {
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        int n = 0;
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) {
            pollfd p{c, POLLIN, 0};
            char b;
            EXPECT_EQ(::poll(&p, 1, 1000), 1);
            EXPECT_EQ(::recv(c, &b, 1, 0), 0) << "the probe sent something";
            ::close(c);
        }
        return n;
    }

  private:
    int fd_ = -1;
    int porta_ = 0;
};

enum class tipoPorta { numero, chiusa, aperta, apertaOltre65535 };

struct casoCanale {
    const char* modo;
    tipoPorta tipo;
    std::int64_t numero;  // for tipoPorta::numero
    bool fatale;
    const char* modoAtteso;  // when not fatal
    int connessioniAttese;   // on the listening port
};

// The raw port is probed once, unless the mode is http or no port is announced; only in
// modes tcp and udp does a silent port end the run.
TEST(CanaleGrezzo, RawPortDecision) {
    const std::vector<casoCanale> casi = {
        {"auto", tipoPorta::numero, 0, false, "http", 0},
        {"auto", tipoPorta::numero, -1, false, "http", 0},
        {"tcp", tipoPorta::numero, 0, false, "http", 0},
        {"tcp", tipoPorta::numero, -8080, false, "http", 0},
        {"auto", tipoPorta::chiusa, 0, false, "http", 0},
        {"TCP", tipoPorta::chiusa, 0, false, "http", 0},
        {"fast", tipoPorta::chiusa, 0, false, "http", 0},
        {"tcp", tipoPorta::chiusa, 0, true, "", 0},
        {"udp", tipoPorta::chiusa, 0, true, "", 0},
        {"http", tipoPorta::aperta, 0, false, "http", 0},
        {"http", tipoPorta::chiusa, 0, false, "http", 0},
        {"auto", tipoPorta::aperta, 0, false, "tcp", 1},
        {"auto", tipoPorta::apertaOltre65535, 0, false, "http", 0},
        {"tcp", tipoPorta::apertaOltre65535, 0, true, "", 0},
    };
    for (const auto& caso : casi) {
        portaGrezza p(caso.tipo != tipoPorta::chiusa);
        std::int64_t annunciata = caso.numero;
        if (caso.tipo == tipoPorta::chiusa || caso.tipo == tipoPorta::aperta)
            annunciata = p.porta();
        // A resolver that wrapped the number would land on the listening port.
        if (caso.tipo == tipoPorta::apertaOltre65535) annunciata = 65536 + p.porta();
        SCOPED_TRACE(std::string("-mode ") + caso.modo + ", porta_grezza " +
                     std::to_string(annunciata));

        serverHTTPFinto s;
        prova::serverCompleto(
            s, R"({"nodo":"n","tuo_ip":"i","porta_grezza":)" + std::to_string(annunciata) + "}");
        const auto e = prova::eseguiClient({"-server", s.url(), "-mode", caso.modo, "-json",
                                            "-download-only", "-upload-only", "-time", "1"},
                                           30s);
        if (caso.fatale) {
            EXPECT_EQ(e.stato, 1);
            EXPECT_EQ(e.out, "");
            EXPECT_EQ(e.err, "\n  error: port " + std::to_string(annunciata) +
                                 " on 127.0.0.1 does not answer: there is probably a firewall "
                                 "in between\n\n");
        } else {
            EXPECT_EQ(e.stato, 0);
            EXPECT_EQ(e.err, "");
            EXPECT_NE(e.out.find(std::string(R"("modo":")") + caso.modoAtteso + "\""),
                      std::string::npos)
                << e.out;
        }
        EXPECT_EQ(p.connessioni(), caso.connessioniAttese);
        EXPECT_LT(e.durata, prova::entro(0ms, 10s));
    }
}

}  // namespace

// A -server without a scheme reaches its host over HTTP, as libcurl guesses "http://"; the
// raw channel and the UDP probes must go to that same host, and a silent raw port is named
// by it.
TEST(CanaleGrezzo, ServerWithoutScheme) {
    struct caso {
        const char* ospite;  // where the fake servers listen
        const char* server;  // the -server text before the port
        bool rawAperta;
    };
    for (const auto& c :
         {caso{"127.0.0.2", "u:pw@127.0.0.2", true}, caso{"127.0.0.1", "localhost", true},
          caso{"127.0.0.1", "localhost", false}}) {
        auto raw = prova::apriPortaGrezza(
            [](prova::flussoFinto&) {},
            [](const std::vector<std::uint8_t>& d, prova::risposte& r) { r.invia(d); }, c.ospite);
        ASSERT_TRUE(raw.tcp) << "cannot listen on " << c.ospite;
        const auto porta = raw.tcp->porta();
        if (!c.rawAperta) raw = {};  // the number stays announced, nothing answers it
        serverHTTPFinto s(c.ospite);
        prova::serverCompleto(
            s, R"({"nodo":"n","tuo_ip":"i","porta_grezza":)" + std::to_string(porta) + "}");
        const std::string server = std::string(c.server) + ":" + std::to_string(s.porta());
        SCOPED_TRACE(server + (c.rawAperta ? ", raw port open" : ", raw port closed"));

        const auto e = prova::eseguiClient({"-server", server, "-mode", "tcp", "-json",
                                            "-download-only", "-upload-only", "-time", "1"},
                                           30s);
        EXPECT_FALSE(s.richieste().empty()) << "HTTP went elsewhere";
        if (!c.rawAperta) {
            EXPECT_EQ(e.stato, 1);
            EXPECT_EQ(e.err, "\n  error: port " + std::to_string(porta) +
                                 " on localhost does not answer: there is probably a firewall "
                                 "in between\n\n");
            continue;
        }
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_NE(e.out.find(R"("modo":"tcp")"), std::string::npos) << e.out;
        EXPECT_EQ(raw.tcp->connessioni().size(), 1u) << "the reachability probe";
        if (std::string_view(c.ospite) == "127.0.0.2") {
            // Probes to the local machine would have missed this responder.
            EXPECT_EQ(raw.udp->ricevuti().size(), 25u);
        }
    }
}

// A node name in Latin-1 is no valid JSON text, yet no reason to fail the run: it is read
// with U+FFFD in place of each bad byte, and shown and recorded so. A \u escape of a
// surrogate without its partner is JSON, and reads the same way.
TEST(InfoServer, NodeNameNotInUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string corpo, atteso;
    } casi[] = {
        {"{\"nodo\":\"Caf\xE9 \xC0 Z\xFCrich\",\"tuo_ip\":\"i\"}",
         "Caf" + fffd + " " + fffd + " Z" + fffd + "rich"},
        {R"({"nodo":"Caf\udce9 \ud800 Z\uDCFCrich","tuo_ip":"i","x":[1e400]})",
         "Caf" + fffd + " " + fffd + " Z" + fffd + "rich"},
    };
    for (const auto& [corpo, atteso] : casi) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(corpo + (json ? " -json" : " report"));
            serverHTTPFinto s;
            prova::serverCompleto(s, corpo);
            std::vector<std::string> argomenti = {"-server",        s.url(),        "-mode", "http",
                                                  "-download-only", "-upload-only", "-time", "1"};
            if (json) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 30s);
            EXPECT_EQ(e.stato, 0) << e.err;
            EXPECT_EQ(e.err, "");
            const auto nodo = json ? "\"nodo\":\"" + atteso + "\"" : atteso;
            EXPECT_NE(e.out.find(nodo), std::string::npos) << e.out;
        }
    }
}
