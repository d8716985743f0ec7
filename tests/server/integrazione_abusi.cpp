#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "metriche_aiuti.hpp"
#include "processo.hpp"
#include "rete.hpp"
#include "testo_aiuti.hpp"
#include "udp_aiuti.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

// Opens a raw upload that stays open for a while; false when the server turned it away.
bool occupa(int porta, const std::string& da, std::vector<descrittore>& tenuti) {
    auto s = connettiTCP(porta, 500ms, da);
    if (!s.valido() || !inviaTutto(s, protocollo::Intestazione(protocollo::Su, 30s))) {
        return false;
    }
    // A refused connection is closed by the server: the read sees the end at once.
    const auto r = leggiFinoAllaFine(s);
    if (r.fine != fineLettura::scadenza) {
        return false;
    }
    tenuti.push_back(std::move(s));
    return true;
}

TEST(Abusi, SessionCapsPerAddressAndOverallAcrossListeners) {
    serverAvviato server({"--max-sessions", "3", "--max-per-address", "2"});
    std::vector<descrittore> tenuti;
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.1", tenuti));
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.1", tenuti));
    EXPECT_FALSE(occupa(server.grezzo, "127.0.0.1", tenuti)) << "third from one address";
    // HTTP counts against the same caps, and is told so rather than reset.
    const auto rifiutato =
        curl({"-i", "http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"});
    EXPECT_TRUE(rifiutato.uscita.starts_with("HTTP/1.1 429")) << rifiutato.uscita;
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.2", tenuti)) << "another address still fits";
    EXPECT_FALSE(occupa(server.grezzo, "127.0.0.3", tenuti)) << "fourth overall";

    tenuti.erase(tenuti.begin());  // a place comes free once a session ends
    prova::esito r;
    for (const auto fine = orologio::now() + prova::entro(0ms, 2s);;) {
        r = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"});
        if (r.uscita == "pong\n" || orologio::now() > fine) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(r.stato, 0);
    EXPECT_EQ(r.uscita, "pong\n") << "the place never came free";
}

TEST(Abusi, GarbageLeavesTheServerServingOthers) {
    serverAvviato server({"--max-udp-senders", "50", "--idle-timeout", "1"});
    std::mt19937 caso(12345);
    const auto byte = [&] { return static_cast<std::uint8_t>(caso()); };

    // Datagrams: random bytes, truncated packets, valid packets of unknown types, uploads
    // from far more senders than the table keeps, download requests without a handshake.
    std::vector<descrittore> prese;
    for (int i = 0; i < 200; ++i) {
        prese.push_back(apriUDP());
    }
    for (int i = 0; i < 4000; ++i) {
        std::vector<std::uint8_t> d(caso() % 1501);
        std::generate(d.begin(), d.end(), byte);
        protocollo::Pacchetto p;
        p.Tipo = static_cast<std::uint8_t>(i % 4 == 0 ? protocollo::TipoSu : byte());
        p.Sequenza = caso();
        p.Istante = static_cast<std::int64_t>(caso());
        if (i % 2 == 0 && d.size() >= protocollo::LunghezzaPacchetto) {
            p.Scrivi(d);
        }
        inviaUDP(prese[i % prese.size()], server.grezzo, d);
    }
    inviaUDP(prese[0], server.grezzo, richiestaGiu(1'000'000'000, 1000ms));
    EXPECT_FALSE(riceviUDP(prese[0], 300ms).has_value());

    // Raw TCP: junk headers. HTTP: junk request lines, a header that never ends, an
    // oversized one.
    for (int i = 0; i < 20; ++i) {
        const auto s = connettiTCP(server.grezzo, 1s);
        std::vector<std::uint8_t> h(16);
        std::generate(h.begin(), h.end(), byte);
        inviaTutto(s, h);
    }
    const std::vector<std::string> richieste = {
        "\x01\x02garbage\r\n\r\n",
        "GET /retemetro/ping HTTP/9.9\r\n\r\n",
        "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
        "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') +
            "\r\n\r\n",
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n",
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
        "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        std::string("GET /retemetro/\0ping HTTP/1.1\r\n\r\n", 33),
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
        "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" +
            std::string(200, '\0'),  // TLS on plain HTTP
        "GET /retemetro/ping HTTP/1.1\r\n" +
            [] {
                std::string s;
                for (int i = 0; i < 3000; ++i) s += "a: b\r\n";
                return s;
            }() +
            "\r\n",
    };
    for (const auto& testo : richieste) {
        const auto s = connettiTCP(server.http, 2s);
        inviaTutto(s, std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
        const auto r = leggiFinoAllaFine(s, 64);
        const std::string inizio(r.inizio.begin(), r.inizio.end());
        EXPECT_TRUE(inizio.starts_with("HTTP/1.1 4")) << testo.substr(0, 40) << " -> " << inizio;
        EXPECT_EQ(r.fine, fineLettura::chiusura);
    }
    const auto lenta = connettiTCP(server.http, 3s);
    inviaTutto(lenta, std::vector<std::uint8_t>{'G', 'E', 'T', ' '});
    EXPECT_EQ(leggiFinoAllaFine(lenta).fine, fineLettura::chiusura) << "slow header kept open";

    // Everything still works for a well-behaved client.
    ASSERT_TRUE(server.vivo());
    const auto eco = apriUDP();
    protocollo::Pacchetto ping;
    ping.Tipo = protocollo::TipoPing;
    ping.Sequenza = 3;
    inviaUDP(eco, server.grezzo, datagramma(ping));
    const auto risposta = riceviUDP(eco, 1s);
    ASSERT_TRUE(risposta.has_value());
    EXPECT_EQ(protocollo::Leggi(*risposta)->Sequenza, 3u);

    const auto info = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/info"});
    ASSERT_EQ(info.stato, 0);
    EXPECT_EQ(nlohmann::json::parse(info.uscita).at("porta_grezza"), server.grezzo);

    const auto s = connettiTCP(server.grezzo);
    ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, 300ms)));
    EXPECT_GT(leggiFinoAllaFine(s).quanti, 0u);
}

// Sends the bytes one at a time with a pause after each, until the server closes the
// connection; how long it let the peer go on, or nullopt when it took all the bytes.
std::optional<std::chrono::milliseconds> stilla(const descrittore& s, std::string_view dati,
                                                std::chrono::milliseconds pausa) {
    const auto inizio = orologio::now();
    const auto chiusa = [&] {
        char c;
        const ssize_t n = ::recv(s.fd(), &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    for (const char c : dati) {
        if (chiusa() || ::send(s.fd(), &c, 1, MSG_NOSIGNAL) != 1) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(orologio::now() - inizio);
        }
        std::this_thread::sleep_for(pausa);
    }
    return std::nullopt;
}

// A header that keeps coming, a byte at a time, is cut when its time is up: the limit is
// on the whole header, not on the gap between bytes. Many such peers at once cost the
// well-behaved client nothing.
TEST(Abusi, HeadersDrippedAByteAtATimeAreCutAtTheLimit) {
    serverAvviato server({"--idle-timeout", "1", "--max-sessions", "40"});
    const std::string http =
        "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\nX-Riempitivo: " + std::string(200, 'a') +
        "\r\n\r\n";
    auto testaGrezza = protocollo::Intestazione(protocollo::Su, 30s);
    const std::string grezza(testaGrezza.begin(), testaGrezza.end());

    std::vector<std::optional<std::chrono::milliseconds>> tagli(30);
    std::vector<std::thread> lenti;
    std::atomic<std::size_t> connessi{0};
    for (std::size_t i = 0; i < tagli.size(); ++i) {
        lenti.emplace_back([&, i] {
            const bool suHTTP = i % 2 == 0;
            const auto s = connettiTCP(suHTTP ? server.http : server.grezzo, 5s);
            ++connessi;
            tagli[i] = stilla(s, suHTTP ? std::string_view(http) : std::string_view(grezza), 150ms);
        });
    }
    // The ping goes while every slow sender is connected and trickling.
    for (const auto fine = orologio::now() + prova::entro(0ms, 2s);
         connessi < tagli.size() && orologio::now() < fine;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(connessi, tagli.size());
    const auto ping = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"});
    EXPECT_EQ(ping.stato, 0);
    EXPECT_EQ(ping.uscita, "pong\n");
    for (auto& t : lenti) t.join();
    for (std::size_t i = 0; i < tagli.size(); ++i) {
        SCOPED_TRACE(i % 2 == 0 ? "HTTP" : "raw");
        ASSERT_TRUE(tagli[i].has_value()) << "the whole header got through";
        EXPECT_GE(*tagli[i], 900ms);
        EXPECT_LT(*tagli[i], prova::entro(1000ms, 1000ms));
    }
}

// Connections cut at every stage, by a close or a reset, each give back their place:
// afterwards the caps admit exactly as many sessions as before.
TEST(Abusi, TruncatedConnectionsGiveTheirPlaceBack) {
    // The idle limit outlasts the silent uploads that check the caps at the end, which it
    // would otherwise close.
    serverAvviato server({"--max-sessions", "4", "--max-per-address", "4", "--idle-timeout", "5"});
    const auto byte = [](std::string_view t) {
        return std::vector<std::uint8_t>(t.begin(), t.end());
    };
    const auto resetta = [](descrittore& s) {
        const linger l{1, 0};
        ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s = descrittore();
    };
    const auto giu = protocollo::Intestazione(protocollo::Giu, 10s);
    const auto su = protocollo::Intestazione(protocollo::Su, 10s);
    struct troncamento {
        const char* nome;
        bool grezzo;
        std::vector<std::uint8_t> invio;
        std::size_t daLeggere;  // bytes read before the cut
        bool reset;
    };
    const std::vector<troncamento> casi{
        {"half a raw header", true, {giu.begin(), giu.begin() + 8}, 0, false},
        {"half a raw header, reset", true, {giu.begin(), giu.begin() + 8}, 0, true},
        {"raw download read a little", true, {giu.begin(), giu.end()}, 100'000, true},
        {"raw download never read", true, {giu.begin(), giu.end()}, 0, true},
        {"raw upload cut", true,
         [&] {
             std::vector<std::uint8_t> v(su.begin(), su.end());
             v.resize(v.size() + 200'000);
             return v;
         }(),
         0, true},
        {"half a request line", false, byte("GET /retemetro/pi"), 0, false},
        {"half a header, reset", false, byte("GET /retemetro/ping HTTP/1.1\r\nHo"), 0, true},
        {"HTTP download read a little", false,
         byte("GET /retemetro/down?bytes=1000000000 HTTP/1.1\r\nHost: x\r\n\r\n"), 100'000, true},
        {"chunked upload cut mid-chunk", false,
         byte("POST /retemetro/up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              "100000\r\n" +
              std::string(5000, 'z')),
         0, true},
        {"sized upload cut", false,
         byte("POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
              std::string(5000, 'z')),
         0, false},
    };
    int tentati = 0;
    for (int giro = 0; giro < 3; ++giro) {
        for (const auto& c : casi) {
            SCOPED_TRACE(c.nome);
            // A place comes free a moment after its connection is torn down, so a case that
            // needs to be served may be turned away at first.
            descrittore s;
            for (const auto fine = orologio::now() + prova::entro(0ms, 2s);;) {
                s = connettiTCP(c.grezzo ? server.grezzo : server.http, 2s);
                ASSERT_TRUE(s.valido());
                const bool inviato = inviaTutto(s, c.invio);
                if (c.daLeggere == 0 || (inviato && leggiEsatti(s, c.daLeggere).has_value())) {
                    break;
                }
                ASSERT_LT(orologio::now(), fine) << "never served";
                std::this_thread::sleep_for(10ms);
            }
            if (c.reset) {
                resetta(s);
            } else {
                ::shutdown(s.fd(), SHUT_WR);
            }
            ++tentati;
        }
    }
    RecordProperty("truncated_connections", tentati);
    // The half-closed ones are let go as soon as their end is read, the reset ones at
    // once: every place comes free, soon.
    ASSERT_TRUE(server.vivo());
    std::vector<descrittore> tenuti;
    for (const auto fine =
             orologio::now() + prova::entro(4s, 2s);  // each place held takes a 0.5 s read
         tenuti.size() < 4 && orologio::now() < fine;) {
        if (!occupa(server.grezzo, "127.0.0.1", tenuti)) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(tenuti.size(), 4u) << "places free";
    EXPECT_FALSE(occupa(server.grezzo, "127.0.0.1", tenuti)) << "the cap still holds";
}

// A flood of junk, of uploads and of download requests from addresses that never made a
// TCP connection: none of those addresses gets a byte, and meanwhile a client with its
// token gets its echo and its download, within the rate and duration caps.
TEST(Abusi, UdpFloodAndSpoofedDownloadRequests) {
    serverAvviato server({"--max-udp-rate", "5.6", "--max-duration", "1"});
    std::atomic<bool> basta{false};
    std::atomic<std::int64_t> inviati{0};
    std::vector<descrittore> estranei;
    for (int i = 0; i < 8; ++i) {
        estranei.push_back(apriUDP("127.0.0." + std::to_string(2 + i % 4)));
    }
    std::vector<std::thread> inondatori;
    for (int t = 0; t < 2; ++t) {
        inondatori.emplace_back([&, t] {
            std::mt19937 caso(static_cast<unsigned>(t));
            std::vector<std::uint8_t> junk(1400);
            for (std::uint64_t i = 0; !basta; ++i) {
                const auto& s = estranei[(i + t) % estranei.size()];
                switch (i % 3) {
                    case 0:
                        inviaUDP(s, server.grezzo, richiestaGiu(1'000'000'000, 30s));
                        break;
                    case 1: {
                        protocollo::Pacchetto p;
                        p.Tipo = protocollo::TipoSu;
                        p.Sequenza = i;
                        inviaUDP(s, server.grezzo, datagramma(p));
                        break;
                    }
                    default:
                        for (auto& b : junk) b = static_cast<std::uint8_t>(caso());
                        junk.resize(caso() % 1401);
                        inviaUDP(s, server.grezzo, junk);
                        junk.resize(1400);
                }
                ++inviati;
                if (i % 64 == 0) std::this_thread::sleep_for(1ms);  // leave the cores a breath
            }
        });
    }

    // The client goes once the flood is under way.
    for (const auto fine = orologio::now() + prova::entro(0ms, 2s);
         inviati < 2000 && orologio::now() < fine;) {
        std::this_thread::sleep_for(5ms);
    }
    const auto buono = apriUDP();
    bool eco = false;
    for (std::uint64_t n = 0; n < 10 && !eco; ++n) {
        protocollo::Pacchetto ping;
        ping.Tipo = protocollo::TipoPing;
        ping.Sequenza = n;
        inviaUDP(buono, server.grezzo, datagramma(ping));
        const auto r = riceviUDP(buono, 300ms);
        eco = r && protocollo::Leggi(*r) && protocollo::Leggi(*r)->Sequenza == n;
    }
    EXPECT_TRUE(eco) << "no echo answered under the flood";
    while (riceviUDP(buono, 50ms)) {
    }

    const auto gettone = gettoneDi(server.http);
    const auto inizio = orologio::now();
    std::vector<arrivo> arrivi;
    // A request may be lost in a full socket buffer; a repeat during a download is ignored.
    for (int tentativo = 0; tentativo < 5 && arrivi.empty(); ++tentativo) {
        inviaUDP(buono, server.grezzo, richiestaGiu(1'000'000'000, 5000ms, gettone));
        arrivi = raccogli(buono, 500ms);
    }
    const auto curlInfo =
        curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/info"});
    basta = true;
    for (auto& t : inondatori) t.join();
    RecordProperty("flood_datagrams", static_cast<int>(inviati.load()));

    ASSERT_FALSE(arrivi.empty()) << "the download never came";
    EXPECT_LE(arrivi.size(), 520u) << "5.6 Mbit/s is 500 datagrams a second";
    EXPECT_GT(arrivi.size(), 100u);
    // Arrival is when this test read the datagram, late by however long a loaded machine
    // kept the reader waiting.
    EXPECT_LT(arrivi.back().quando - arrivi.front().quando, prova::entro(1000ms, 300ms))
        << "duration cap";
    EXPECT_LT(arrivi.back().quando - inizio, prova::entro(1s, 4s));
    EXPECT_EQ(curlInfo.stato, 0);
    for (const auto& s : estranei) {
        EXPECT_FALSE(riceviUDP(s, 10ms).has_value()) << "a datagram went to an unproven address";
    }
    ASSERT_TRUE(server.vivo());
}

}  // namespace

namespace {

// One client knocking on a full server cannot set the log's volume: its refusals are all
// counted, but logged within a small budget per address; another address still has its own.
TEST(Abusi, RefusalLinesAreRateLimitedPerAddress) {
    serverAvviato server({"--max-sessions", "1"});
    std::vector<descrittore> tenuti;
    ASSERT_TRUE(occupa(server.grezzo, "127.0.0.9", tenuti));
    constexpr int Tentativi = 60;
    for (int i = 0; i < Tentativi; ++i) {
        auto s = connettiTCP(server.grezzo, 1s, "127.0.0.1");
        leggiFinoAllaFine(s);  // closed at once: refused
    }
    auto altro = connettiTCP(server.grezzo, 1s, "127.0.0.2");
    leggiFinoAllaFine(altro);
    ASSERT_TRUE(server.attendiTesto("peer=127.0.0.2 kind=tcp refused=", entro(0ms, 2s)))
        << server.errori();
    const auto testo = server.errori();
    int righe = 0;
    for (auto p = testo.find("peer=127.0.0.1 kind=tcp refused="); p != std::string::npos;
         p = testo.find("peer=127.0.0.1 kind=tcp refused=", p + 1)) {
        ++righe;
    }
    EXPECT_GE(righe, 10);
    EXPECT_LE(righe, 20) << "one address filled the log";
}

}  // namespace

namespace {

// Made-up paths, unreadable requests and broken TLS handshakes from one address: each is
// counted, but their lines share the address's small budget with its refusals, so a scan
// cannot fill the log; another address still gets its line.
TEST(Abusi, ErrorLinesAreRateLimitedPerAddressAndAllCounted) {
    serverAvviato server({"--https-port", "0", "--metrics", "127.0.0.1:0"});
    constexpr int Richieste = 200;
    constexpr int Connessioni = 30;
    const auto inizio = orologio::now();
    {
        std::string tutte;
        for (int i = 0; i < Richieste; ++i) {
            tutte += "GET /nope/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        }
        tutte += "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const auto s = connettiTCP(server.http);
        ASSERT_TRUE(
            inviaTutto(s, {reinterpret_cast<const std::uint8_t*>(tutte.data()), tutte.size()}));
        EXPECT_EQ(leggiFinoAllaFine(s).fine, fineLettura::chiusura);
    }
    const std::string_view rotta = "NOT HTTP\r\n\r\n";
    const std::span<const std::uint8_t> byte(reinterpret_cast<const std::uint8_t*>(rotta.data()),
                                             rotta.size());
    for (int i = 0; i < Connessioni; ++i) {
        const auto chiaro = connettiTCP(server.http);
        inviaTutto(chiaro, byte);
        leggiFinoAllaFine(chiaro);
        const auto cifrato = connettiTCP(server.https);
        inviaTutto(cifrato, byte);
        leggiFinoAllaFine(cifrato);
    }
    std::string visto;
    EXPECT_TRUE(metricheGiunte(
        server.metriche,
        {{R"(zorarezo_http_errors_total{kind="http",error="not_found"})", Richieste + 1},
         {R"(zorarezo_http_errors_total{kind="http",error="bad_request"})", Connessioni},
         {R"(zorarezo_tls_handshake_failures_total)", Connessioni}},
        visto))
        << visto;
    const double secondi = std::chrono::duration<double>(orologio::now() - inizio).count();

    const auto altro = connettiTCP(server.http, 5s, "127.0.0.2");
    const std::string_view una = "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    inviaTutto(altro, {reinterpret_cast<const std::uint8_t*>(una.data()), una.size()});
    leggiFinoAllaFine(altro);
    ASSERT_TRUE(server.attendiTesto("peer=127.0.0.2 kind=http error=not_found", entro(0ms, 2s)))
        << server.errori();
    const auto testo = server.errori();
    const auto righe = conta(testo, "peer=127.0.0.1 kind=http error=") +
                       conta(testo, "peer=127.0.0.1 kind=https error=tls_handshake");
    EXPECT_GE(righe, 10u) << "the burst is logged";
    EXPECT_LE(righe, 12u + static_cast<std::size_t>(secondi)) << "one address filled the log";
}

// What a client sends (paths, queries, agents, control bytes) names no metric series and
// reaches no log line: the label sets stay those of the first round whatever the second
// brings, and every line stays one JSON object free of it.
TEST(Abusi, HostileRequestsNeitherGrowTheSeriesNorReachTheLog) {
    serverAvviato server(
        {"--log-format", "json", "--log-level", "debug", "--metrics", "127.0.0.1:0"});
    const auto giro = [&](const std::string& segno) {
        for (const std::string da : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            std::string tutte;
            for (int i = 0; i < 100; ++i) {
                const auto n = segno + std::to_string(i);
                const std::string agente = "User-Agent: agente-" + n + "\r\nHost: " + n + "\r\n";
                tutte += "GET /" + n + "\"'%0d%0a{}?q=" + n + " HTTP/1.1\r\n" + agente + "\r\n";
                tutte += "GET /retemetro/ping?x=" + n + " HTTP/1.1\r\n" + agente + "\r\n";
            }
            tutte += "GET /\x1b[31m" + segno + " HTTP/1.1\r\nHost: x\r\n\r\n";  // cuts the rest
            const auto s = connettiTCP(server.http, 5s, da);
            ASSERT_TRUE(
                inviaTutto(s, {reinterpret_cast<const std::uint8_t*>(tutte.data()), tutte.size()}));
            leggiFinoAllaFine(s);
        }
    };
    const auto serie = [&] {
        std::set<std::string> nomi;
        for (const auto& [nome, valore] : raccogli(server.metriche)) nomi.insert(nome);
        return nomi;
    };
    giro("segnoa");
    const auto prima = serie();
    giro("segnob");
    const auto dopo = serie();
    EXPECT_EQ(prima, dopo);
    EXPECT_GE(raccogli(server.metriche)
                  .at(R"(zorarezo_http_errors_total{kind="http",error="not_found"})"),
              600)
        << "the requests were not all read";
    for (const auto& nome : dopo) EXPECT_EQ(nome.find("segno"), std::string::npos) << nome;

    // Lines are written in order: once this one is out, every line before it is too.
    ASSERT_EQ(
        curl({"-o", "/dev/null",
              "http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/down?bytes=1000"})
            .stato,
        0);
    ASSERT_TRUE(server.attendiTesto("\"bytes\":1000", entro(0ms, 3s))) << server.errori();
    EXPECT_GE(conta(server.errori(), "\"direction\":\"ping\""), 600u) << "pings are logged";
    std::istringstream righe(server.errori());
    for (std::string riga; std::getline(righe, riga);) {
        EXPECT_TRUE(nlohmann::json::parse(riga, nullptr, false).is_object()) << riga;
        EXPECT_EQ(riga.find("segno"), std::string::npos) << riga;
    }
}

}  // namespace
