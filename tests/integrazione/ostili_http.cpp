// Servers that answer the information request slowly, endlessly or enormously: each one
// must cost the client a bounded time and bounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../lentezza.hpp"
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

const std::string infoBreve = R"({"nodo":"n","tuo_ip":"i"})";

struct casoLento {
    const char* nome;
    std::chrono::milliseconds limite;
    serverHTTPFinto::gestore gestore;
    bool accettato;
};

// The overall limit covers everything from the connect to the end of the value, however
// the server spreads its bytes out; a slow answer that is complete within it is fine.
TEST(InfoOstile, TheLimitCoversTheWholeAnswer) {
    const std::vector<casoLento> casi = {
        {"no answer at all", 500ms, [](const richiesta&, connessione& c) { c.attendi(30s); },
         false},
        {"header dripped without end", 500ms,
         [](const richiesta&, connessione& c) {
             if (c.scrivi("HTTP/1.1 200 OK\r\nX-Riempitivo: ")) {
                 prova::stilla(c, std::string(1000, 'a'), 100ms);
             }
         },
         false},
        {"body that never completes", 500ms,
         [](const richiesta&, connessione& c) {
             c.scrivi(prova::testa(200, {"Content-Type: application/json"}) + R"({"nodo":"a")");
             c.attendi(30s);
         },
         false},
        {"complete value dripped past the limit", 500ms,
         [](const richiesta&, connessione& c) {
             if (c.scrivi(prova::testa(200, {"Content-Type: application/json"}))) {
                 prova::stilla(c, infoBreve, 50ms);
             }
         },
         false},
        {"a byte a second", 2500ms,
         [](const richiesta&, connessione& c) {
             if (c.scrivi(prova::testa(200, {"Content-Type: application/json"}))) {
                 prova::stilla(c, infoBreve, 1s);
             }
         },
         false},
        {"value dripped within the limit", 3000ms,
         [](const richiesta&, connessione& c) {
             // The header announces no end, so only the value's own end can finish it.
             if (c.scrivi(prova::testa(200, {"Content-Type: application/json"})) &&
                 prova::stilla(c, infoBreve, 50ms)) {
                 c.attendi(30s);
             }
         },
         true},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto s;
        s.su("/retemetro/info", k.gestore);
        zorarezo::impostazioni imp;
        imp.limiteInfo = k.limite;
        const auto inizio = std::chrono::steady_clock::now();
        const auto e = zorarezo::chiediInfo(s.url(), false, imp);
        const auto durata = std::chrono::steady_clock::now() - inizio;
        if (k.accettato) {
            EXPECT_EQ(e.errore, "");
            EXPECT_EQ(e.info.nodo, "n");
            EXPECT_LT(durata, k.limite);
        } else {
            EXPECT_NE(e.errore, "");
            EXPECT_EQ(e.info.nodo, "");
            EXPECT_GE(durata, k.limite - 50ms);
            EXPECT_LT(durata, prova::entro(k.limite, 1s));
        }
    }
}

// An endless JSON string.
void stringaInfinita(const richiesta&, connessione& c) {
    if (!c.scrivi(
            prova::testa(200, {"Content-Type: application/json", "Content-Length: 1073741824"})) ||
        !c.scriviCorpo(R"({"nodo":")")) {
        return;
    }
    const std::string a(256 * 1024, 'a');
    while (c.scriviCorpo(a)) {
    }
    c.chiudi();
}

// The client gives up on an endless value at its size bound, without taking in more than
// that, and says why.
TEST(InfoOstile, EndlessStringIsCutAtTheSizeBound) {
    serverHTTPFinto s;
    s.su("/retemetro/info", stringaInfinita);
    zorarezo::impostazioni imp;
    imp.massimoInfo = 64 * 1024;
    const auto inizio = std::chrono::steady_clock::now();
    const auto e = zorarezo::chiediInfo(s.url(), false, imp);
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(0ms, 3s));
    EXPECT_EQ(e.errore, "server information: no complete JSON value in the first 65536 bytes");
    EXPECT_EQ(e.info.nodo, "");
    // What the sockets could still hold when the client stopped reading, and no more.
    EXPECT_LT(s.byteCorpoInviati(), 32 << 20);
}

// Answers up to the size bound cost time in proportion to their size, whatever the
// pieces they arrive in: an endless string is given up on at once with the program's own
// bound, and a large well-formed answer in small pieces is read well within the limit.
TEST(InfoOstile, LargeAnswersCostLinearTime) {
    {
        SCOPED_TRACE("endless string, the real program");
        serverHTTPFinto s;
        s.su("/retemetro/info", stringaInfinita);
        const auto e = prova::eseguiClient({"-server", s.url(), "-json"}, 60s);
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "\n  error: cannot reach " + s.url() +
                             ": server information: no complete JSON value in the first 1048576 "
                             "bytes\n\n");
        // The quadratic reader took over 14 s here.
        EXPECT_LT(e.durata, prova::entro(0s, 6s));
    }
    {
        SCOPED_TRACE("half a megabyte in 2 KiB pieces");
        serverHTTPFinto s;
        const std::string corpo =
            R"({"nodo":")" + std::string(512 * 1024, 'a') + R"(","tuo_ip":"x"})";
        s.su("/retemetro/info", [&](const richiesta&, connessione& c) {
            if (!c.scrivi(prova::testa(200, {"Content-Length: " + std::to_string(corpo.size())}))) {
                return;
            }
            for (std::size_t i = 0; i < corpo.size(); i += 2048) {
                if (!c.scriviCorpo(corpo.substr(i, 2048)) || c.fermato()) return;
                std::this_thread::sleep_for(200us);
            }
        });
        const auto inizio = std::chrono::steady_clock::now();
        const auto e = zorarezo::chiediInfo(s.url(), false, zorarezo::impostazioni{});
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, 6s);  // quadratic: over 15 s
        EXPECT_EQ(e.errore, "");
        EXPECT_EQ(e.info.nodo.size(), 512u * 1024);
    }
}

// Answers that would take a gigabyte if the client let them: header lines that never
// end, or a body announced at 1 GiB whose value never closes however it is built. Each
// ends at the size bound or the time limit with an error, and the server gets to push
// no more than the sockets hold.
TEST(InfoOstile, GigabyteAnswersAreCut) {
    const auto ripetuto = [](std::string inizio, std::string pezzo) {
        return [inizio, pezzo](const richiesta&, connessione& c) {
            if (!c.scrivi(prova::testa(
                    200, {"Content-Type: application/json", "Content-Length: 1073741824"})) ||
                !c.scriviCorpo(inizio)) {
                return;
            }
            std::string blocco;
            while (blocco.size() < 256 * 1024) blocco += pezzo;
            while (c.scriviCorpo(blocco)) {
            }
            c.chiudi();
        };
    };
    struct caso {
        const char* nome;
        serverHTTPFinto::gestore gestore;
    };
    const std::vector<caso> casi{
        {"header lines without end",
         [](const richiesta&, connessione& c) {
             if (!c.scrivi("HTTP/1.1 200 OK\r\n")) return;
             std::string blocco;
             while (blocco.size() < 256 * 1024) blocco += "X-Riempitivo: aaaaaaaa\r\n";
             while (c.scrivi(blocco)) {
             }
             c.chiudi();
         }},
        {"interim answers without end",
         [](const richiesta&, connessione& c) {
             std::string blocco;
             while (blocco.size() < 64 * 1024) blocco += "HTTP/1.1 100 Continue\r\n\r\n";
             while (c.scrivi(blocco)) {
             }
             c.chiudi();
         }},
        {"blanks before the value", ripetuto("", " \r\n\t")},
        {"arrays nested without end", ripetuto("", "[")},
        {"an object whose keys never end", ripetuto(R"({"nodo":"a","tuo_ip":"b")", R"(,"k":1)")},
        {"a string of escapes", ripetuto(R"({"nodo":")", R"(\"\\)")},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto s;
        s.su("/retemetro/info", k.gestore);
        zorarezo::impostazioni imp;
        imp.limiteInfo = 4s;
        imp.massimoInfo = 64 * 1024;
        const auto inizio = std::chrono::steady_clock::now();
        const auto e = zorarezo::chiediInfo(s.url(), false, imp);
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(imp.limiteInfo, 1s));
        EXPECT_NE(e.errore, "");
        EXPECT_EQ(e.info.nodo, "");
        EXPECT_LT(s.byteCorpoInviati(), 32 << 20);
    }
}

}  // namespace
