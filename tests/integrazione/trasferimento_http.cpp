// HTTP throughput streams of the real program against servers that send, swallow, refuse
// or stall: what the workers ask for, over which connections, and what they count.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "http_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono_literals;
using prova::connessione;
using prova::richiesta;
using prova::serverHTTPFinto;

const std::string infoBuona = R"({"nodo":"n","tuo_ip":"i","porta_grezza":0})";
constexpr std::int64_t MiB = 1 << 20;

// What the server saw of the requests whose line starts with a prefix.
struct traffico {
    int richieste = 0;
    std::map<int, int> perConnessione;  // requests on each connection
    std::int64_t ricevuti = 0;          // request body bytes
    std::int64_t inviati = 0;           // response body bytes
    std::vector<prova::voce> voci;
    std::set<int> iniziali;  // connections of the streams the test started with
};

traffico trafficoDi(const serverHTTPFinto& s, const std::string& prefisso) {
    traffico t;
    for (const auto& v : s.richieste()) {
        if (!v.riga.starts_with(prefisso)) continue;
        ++t.richieste;
        ++t.perConnessione[v.connessione];
        t.ricevuti += v.byteCorpo;
        t.inviati += v.byteRisposta;
        t.voci.push_back(v);
    }
    t.iniziali = prova::connessioniIniziali(t.voci, prefisso, 500ms);
    return t;
}

bool haIntestazione(const prova::voce& v, const std::string& nome) {
    for (const auto& h : v.intestazioni) {
        if (h.size() > nome.size() && h[nome.size()] == ':' &&
            std::equal(nome.begin(), nome.end(), h.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return true;
        }
    }
    return false;
}

struct corsa {
    prova::esitoProcesso processo;
    nlohmann::json record;
};

// One run of the program against the server; waits until the server has read whatever
// the program sent before it ended.
corsa esegui(serverHTTPFinto& s, std::vector<std::string> argomenti) {
    argomenti.insert(argomenti.begin(), {"-server", s.url(), "-mode", "http", "-json"});
    corsa c{prova::eseguiClient(argomenti, 30s), {}};
    EXPECT_TRUE(s.attendiChiusure(5s));
    EXPECT_EQ(c.processo.stato, 0) << c.processo.err;
    EXPECT_EQ(c.processo.err, "");
    c.record = nlohmann::json::parse(c.processo.out, nullptr, false);
    EXPECT_FALSE(c.record.is_discarded()) << c.processo.out;
    return c;
}

// A client can only have counted what the server handed over, and at the end no more
// than a few socket buffers per stream can still have been in flight.
void vicini(std::int64_t contati, std::int64_t mossi, int flussi) {
    EXPECT_LE(contati, mossi);
    EXPECT_GE(contati, mossi * 9 / 10 - 8 * MiB * flussi) << "of " << mossi;
}

// Finite bodies: each stream sends its next GET on the connection it already has, so
// every worker has exactly one connection, and the bytes it counts are the bodies' bytes.
TEST(TrasferimentoHTTP, DownloadReusesOneConnectionPerStream) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    s.su("/retemetro/down",
         [](const richiesta&, connessione& c) { prova::rispondiCorpo(c, 200, MiB); });
    const auto e = esegui(s, {"-time", "1", "-streams", "2", "-download-only"});

    const auto t = trafficoDi(s, "GET /retemetro/down");
    ASSERT_EQ(t.iniziali.size(), 2u);
    for (const int c : t.iniziali) EXPECT_GE(t.perConnessione.at(c), 3) << "connection " << c;
    // A request begun in the test's very last moment may take one more connection per
    // worker, and no more than that.
    EXPECT_LE(t.perConnessione.size(), 4u);
    for (const auto& v : t.voci) {
        EXPECT_EQ(v.riga, "GET /retemetro/down?bytes=0 HTTP/1.1");
        EXPECT_FALSE(haIntestazione(v, "Accept-Encoding"));
        EXPECT_FALSE(haIntestazione(v, "Content-Length"));
        EXPECT_FALSE(haIntestazione(v, "Transfer-Encoding"));
    }
    vicini(e.record["byte_scaricati"], t.inviati, 2);
    EXPECT_GT(e.record["download_mbit"].get<double>(), 0);
    EXPECT_EQ(e.record["byte_inviati"], 0);
    EXPECT_EQ(trafficoDi(s, "POST").richieste, 0);
}

// Whatever the status and however the body ends, its bytes are download bytes, and a
// worker whose body ended goes on with a new request.
TEST(TrasferimentoHTTP, DownloadBodiesCountWhateverTheirEnd) {
    struct caso {
        const char* nome;
        serverHTTPFinto::gestore giu;
        bool nuoveRichieste;  // the bodies end, so every worker asks again
    };
    const std::vector<caso> casi = {
        {"endless 200", [](const richiesta&, connessione& c) { prova::corpoInfinito(c, 200); },
         false},
        {"endless 404", [](const richiesta&, connessione& c) { prova::corpoInfinito(c, 404); },
         false},
        {"4 MiB 500s",
         [](const richiesta&, connessione& c) { prova::rispondiCorpo(c, 500, 4 * MiB); }, true},
        {"cut short and closed",
         [](const richiesta&, connessione& c) {
             c.scrivi(prova::testa(200, {"Content-Length: " + std::to_string(64 * MiB)}));
             const std::string pezzo(MiB, 'y');
             c.scriviCorpo(pezzo);
             c.scriviCorpo(pezzo);
             c.chiudi();
         },
         true},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto s;
        prova::serverCompleto(s, infoBuona);
        s.su("/retemetro/down", k.giu);
        const auto e = esegui(s, {"-time", "1", "-streams", "2", "-download-only"});
        const auto t = trafficoDi(s, "GET /retemetro/down");
        vicini(e.record["byte_scaricati"], t.inviati, 2);
        EXPECT_GT(e.record["download_mbit"].get<double>(), 0);
        if (k.nuoveRichieste) {
            EXPECT_GT(t.richieste, 4);
        } else {
            EXPECT_EQ(t.iniziali.size(), 2u);
            EXPECT_LE(t.richieste, 4);
        }
        EXPECT_LT(e.processo.durata, prova::entro(1s, 4s));
    }
}

// The upload: one chunked POST per stream for the whole test, with the content type and
// no length and no wait for a 100 Continue; every byte the server read was counted by
// the client, which counts a little ahead of the wire.
TEST(TrasferimentoHTTP, UploadIsChunkedAndCounted) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const auto e = esegui(s, {"-time", "2", "-streams", "2", "-upload-only"});

    const auto t = trafficoDi(s, "POST /retemetro/up");
    EXPECT_EQ(t.iniziali.size(), 2u);
    EXPECT_LE(t.richieste, 4);
    for (const auto& v : t.voci) {
        EXPECT_EQ(v.riga, "POST /retemetro/up HTTP/1.1");
        EXPECT_TRUE(v.chunked);
        EXPECT_NE(std::find(v.intestazioni.begin(), v.intestazioni.end(),
                            "Content-Type: application/octet-stream"),
                  v.intestazioni.end());
        EXPECT_FALSE(haIntestazione(v, "Content-Length"));
        EXPECT_FALSE(haIntestazione(v, "Expect"));
        EXPECT_FALSE(haIntestazione(v, "Accept-Encoding"));
    }
    const std::int64_t inviati = e.record["byte_inviati"];
    EXPECT_GT(t.ricevuti, 0);
    EXPECT_LE(t.ricevuti, inviati);
    EXPECT_GE(t.ricevuti, inviati * 9 / 10 - 4 * MiB * 2) << "of " << inviati;
    EXPECT_GT(e.record["upload_mbit"].get<double>(), 0);
    EXPECT_EQ(e.record["byte_scaricati"], 0);
    EXPECT_EQ(trafficoDi(s, "GET /retemetro/down").richieste, 0);
}

// The first upload request goes out as soon as the upload test starts: nothing that
// takes a noticeable part of a short test comes before it.
TEST(TrasferimentoHTTP, UploadStartsAtOnce) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    esegui(s, {"-time", "1", "-streams", "1", "-upload-only"});
    const auto ping = trafficoDi(s, "GET /retemetro/ping");
    const auto su = trafficoDi(s, "POST /retemetro/up");
    ASSERT_FALSE(ping.voci.empty());
    ASSERT_FALSE(su.voci.empty());
    EXPECT_LT(su.voci.front().arrivo - ping.voci.back().arrivo, prova::entro(0ms, 150ms));
}

// A server that refuses every transfer costs each direction its full time and no more,
// and yields zeros, not an error.
TEST(TrasferimentoHTTP, EveryTransferRefused) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    // The port stops taking connections just before the last ping is answered, so every
    // transfer request finds it closed.
    s.su("/retemetro/ping", [&s](const richiesta& r, connessione& c) {
        if (r.numero == 20) s.smettiDiAscoltare();
        prova::rispondi(c, 200, "text/plain", "");
    });
    const auto e = esegui(s, {"-time", "1", "-streams", "2"});
    EXPECT_EQ(e.record["download_mbit"], 0);
    EXPECT_EQ(e.record["upload_mbit"], 0);
    EXPECT_EQ(e.record["byte_scaricati"], 0);
    EXPECT_EQ(e.record["byte_inviati"], 0);
    EXPECT_GE(e.processo.durata, 2s);
    EXPECT_LT(e.processo.durata, prova::entro(2s, 3s));
    EXPECT_EQ(trafficoDi(s, "GET /retemetro/ping").richieste, 20);
    EXPECT_EQ(trafficoDi(s, "GET /retemetro/down").richieste, 0);
}

// The same with a server that takes each connection and resets it once it has read the
// request's header: the workers keep trying, each time on a new connection, and nothing
// is downloaded.
TEST(TrasferimentoHTTP, EveryRequestReset) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const auto rifiuta = [](const richiesta&, connessione& c) { c.chiudi(true); };
    s.su("/retemetro/down", rifiuta);
    s.su("/retemetro/up", rifiuta);
    const auto e = esegui(s, {"-time", "1", "-streams", "2"});
    EXPECT_EQ(e.record["download_mbit"], 0);
    EXPECT_EQ(e.record["byte_scaricati"], 0);
    EXPECT_GE(e.processo.durata, 2s);
    EXPECT_LT(e.processo.durata, prova::entro(2s, 3s));
    const auto giu = trafficoDi(s, "GET /retemetro/down");
    EXPECT_GT(giu.richieste, 2);
    EXPECT_EQ(static_cast<int>(giu.perConnessione.size()), giu.richieste);
    EXPECT_EQ(trafficoDi(s, "POST /retemetro/up").ricevuti, 0);
}

// A server that stops moving data without closing cannot hold the run past its time.
TEST(TrasferimentoHTTP, StalledServerDoesNotHoldTheRun) {
    struct caso {
        const char* nome;
        std::string direzione;
        serverHTTPFinto::gestore gestore;
        std::int64_t scaricati;  // exactly, -1: not looked at
    };
    const std::vector<caso> casi = {
        {"download stalls mid-body", "-download-only",
         [](const richiesta&, connessione& c) {
             c.scrivi(prova::testa(200, {"Content-Length: 1000000000"}));
             c.scriviCorpo(std::string(65536, 'z'));
             c.attendi(60s);
         },
         2 * 65536},
        {"download stalls before its header", "-download-only",
         [](const richiesta&, connessione& c) { c.attendi(60s); }, 0},
        {"upload never read", "-upload-only",
         [](const richiesta&, connessione& c) { c.attendi(60s); }, -1},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.nome);
        serverHTTPFinto s;
        prova::serverCompleto(s, infoBuona);
        s.su("/retemetro/down", k.gestore);
        s.su("/retemetro/up", k.gestore);
        const auto e = prova::eseguiClient({"-server", s.url(), "-mode", "http", "-json", "-time",
                                            "1", "-streams", "2", k.direzione},
                                           30s);
        EXPECT_EQ(e.stato, 0);
        EXPECT_LT(e.durata, prova::entro(2s, 2s));
        const auto r = nlohmann::json::parse(e.out, nullptr, false);
        ASSERT_FALSE(r.is_discarded()) << e.out;
        if (k.scaricati >= 0) {
            EXPECT_EQ(r["byte_scaricati"], k.scaricati);
        }
    }
}

}  // namespace
