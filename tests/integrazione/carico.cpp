// Latency under load against scripted servers: the figures follow a delay that rises while
// the load runs, unanswered probes count as lost, a stop ends the probes at once, and a run
// without -loaded probes nothing and prints what it always printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "http_finto.hpp"
#include "processo.hpp"
#include "zorarezo/carico/sonde_http.hpp"
#include "zorarezo/carico/sonde_udp.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using prova::risposte;
using prova::servizioUDP;
using zorarezo::campioniCarico;
using zorarezo::finestraSonde;
using zorarezo::impostazioni;
using orologio = steady_clock;

// A short loss limit, for the tests of a silent or stalled server.
impostazioni rapide() {
    impostazioni imp;
    imp.attesaSonda = 300ms;
    return imp;
}

finestraSonde finestraTra(milliseconds da, milliseconds durata) {
    const auto adesso = orologio::now();
    return {adesso + da, adesso + da + durata};
}

std::size_t sotto(const std::vector<double>& campioni, double ms) {
    return static_cast<std::size_t>(
        std::count_if(campioni.begin(), campioni.end(), [ms](double c) { return c < ms; }));
}

// Echoes probe n after `lenta` once n reaches `da`, at once before; every probe whose
// number is in `muti` gets no answer.
servizioUDP::comportamento ecoCheRallenta(std::uint64_t da, milliseconds lenta,
                                          std::set<std::uint64_t> muti) {
    return [=](const std::vector<std::uint8_t>& d, risposte& r) {
        const auto p = protocollo::Leggi(d);
        if (!p || p->Tipo != protocollo::TipoPing || muti.contains(p->Sequenza)) return;
        r.invia(d, p->Sequenza >= da ? lenta : 0ms);
    };
}

TEST(SondeUDP, FiguresFollowTheDelayAndSilenceIsLoss) {
    const std::set<std::uint64_t> muti = {3, 17, 18, 30};
    servizioUDP s(ecoCheRallenta(15, 120ms, muti));
    ASSERT_TRUE(s.pronto());
    const auto f = finestraTra(100ms, 1200ms);
    // The program's own 1 s loss limit: a machine this busy may delay an answer by a few
    // hundred milliseconds, and that is not a loss.
    const auto c =
        zorarezo::sondeUDP({s.indirizzo(), "tok-en_1"}, f, std::stop_token{}, impostazioni{});
    // Without a stop it waits for every probe's answer or loss (the last mute one, sent
    // about 0.6 s in, is lost 1 s later), and no longer.
    EXPECT_LT(orologio::now(), f.fine + prova::entro(400ms, 300ms));

    const auto ricevuti = s.ricevuti();
    ASSERT_GE(ricevuti.size(), 35u);  // 60 at a punctual 20 ms
    ASSERT_LE(ricevuti.size(), 61u);  // never faster than the period: the server's budget
    EXPECT_GE(ricevuti.front().quando, f.inizio);
    EXPECT_LT(ricevuti.back().quando, f.fine);
    for (std::size_t i = 0; i < ricevuti.size(); ++i) {
        const auto& d = ricevuti[i].dati;
        const auto p = protocollo::Leggi(d);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Tipo, protocollo::TipoPing);
        EXPECT_EQ(p->Sequenza, i);
        EXPECT_EQ(d.size(), 128u);
        EXPECT_EQ(protocollo::LeggiGettone(d), "tok-en_1");  // the server answers only these
    }

    const auto inviati = static_cast<std::int64_t>(ricevuti.size());
    std::int64_t zitti = 0;
    for (const auto n : muti) zitti += n < ricevuti.size() ? 1 : 0;
    EXPECT_EQ(c.inviate, inviati);
    EXPECT_EQ(c.perse, zitti);
    ASSERT_EQ(static_cast<std::int64_t>(c.propri.size()), inviati - zitti);
    EXPECT_FALSE(c.estranee);
    // Probes 0..14 were answered at once (14 of them: 3 is mute); the rest took the delay,
    // which the scripted server keeps to about a millisecond.
    EXPECT_EQ(sotto(c.propri, 100), 14u) << ::testing::PrintToString(c.propri);
    const auto figure = zorarezo::riassumiCarico(c, 0.1);
    EXPECT_GE(figure.mediana, 115);
    EXPECT_LT(figure.mediana, 120 + prova::entro(0ms, 80ms).count());
    EXPECT_GE(figure.p90, figure.mediana);
    EXPECT_GE(figure.p99, figure.p90);
    EXPECT_EQ(figure.v, zorarezo::voto::C);
}

// A host that stalls the prober: its clock reads 0.5 s later all at once. The ticks it
// missed are skipped, not sent in a burst.
TEST(SondeUDP, AStallSkipsTheTicksItMissed) {
    servizioUDP s(ecoCheRallenta(0, 40ms, {}));
    ASSERT_TRUE(s.pronto());
    const auto f = finestraTra(0ms, 1000ms);
    const auto salto = f.inizio + 300ms;
    bool saltato = false;
    const std::function<orologio::time_point()> ora = [&] {
        const auto adesso = orologio::now();
        if (adesso >= salto) saltato = true;
        return saltato ? adesso + 500ms : adesso;
    };
    auto imp = rapide();
    const auto c = zorarezo::sondeUDP({s.indirizzo(), ""}, f, std::stop_token{}, imp, ora);
    // 0.3 s of ticks before the stall and 0.2 s after it, one probe where the stall was.
    const auto inviati = static_cast<std::int64_t>(s.ricevuti().size());
    EXPECT_GE(inviati, 15);
    EXPECT_LE(inviati, 30) << "the missed ticks were made up in a burst";
    EXPECT_EQ(c.inviate, inviati);
    // The probes in flight across the stall (40 ms answers at 20 ms steps: two or three)
    // read 0.5 s longer: lost when the limit is read as past before their answer, else
    // timed as long as the readings say. Every other round trip is short.
    const auto lunghi = static_cast<std::int64_t>(c.propri.size() - sotto(c.propri, 300));
    EXPECT_GE(lunghi + c.perse, 1);
    EXPECT_LE(lunghi + c.perse, 4);
    for (const double r : c.propri) {
        EXPECT_TRUE(r < 300 || r >= 500) << r;
    }
}

// A server gone silent: its probes are lost only once their limit has passed, and a stop
// ends the probing at once, leaving the probes still waiting out of the counts.
TEST(SondeUDP, StopEndsAtOnceAndCountsOnlyKnownFates) {
    servizioUDP s([](const std::vector<std::uint8_t>&, risposte&) {});
    ASSERT_TRUE(s.pronto());
    auto imp = rapide();
    std::stop_source fermo;
    campioniCarico c;
    const auto f = finestraTra(0ms, 10s);
    std::jthread sonde([&] {
        c = zorarezo::sondeUDP({s.indirizzo(), ""}, f, fermo.get_token(), imp);
    });
    // 35 probes at 20 ms: the first were sent 0.7 s before the stop, past their limit.
    for (const auto fine = orologio::now() + prova::entro(700ms, 2s);
         s.ricevuti().size() < 35 && orologio::now() < fine;) {
        std::this_thread::sleep_for(5ms);
    }
    const auto stop = orologio::now();
    fermo.request_stop();
    sonde.join();
    EXPECT_LT(orologio::now() - stop, prova::entro(0ms, 100ms));
    const auto inviati = static_cast<std::int64_t>(s.ricevuti().size());
    EXPECT_TRUE(c.propri.empty());
    EXPECT_EQ(c.inviate, c.perse);
    // Sent more than 0.3 s before the stop: lost by then; the later ones: unknown.
    EXPECT_GE(c.perse, 5);
    EXPECT_LE(c.perse, inviati - 5);
}

// The ping path answers at once until `da`, then after `lenta`; the first request that
// comes from `muto` on is never answered.
struct pingCheRallenta {
    std::atomic<int> numero{0};
    std::atomic<bool> zitto{false};
    std::mutex m;
    std::map<int, int> perConnessione;
    prova::serverHTTPFinto http;  // last: stopped before what its handlers touch is gone

    pingCheRallenta(orologio::time_point da, milliseconds lenta,
                    orologio::time_point muto = orologio::time_point::max()) {
        http.su("/retemetro/ping", [=, this](const prova::richiesta& q, prova::connessione& c) {
            ++numero;
            {
                std::lock_guard blocco(m);
                ++perConnessione[q.connessione];
            }
            const auto adesso = orologio::now();
            if (adesso >= muto && !zitto.exchange(true)) {
                c.attendi(5s);
                c.chiudi();
                return;
            }
            if (adesso >= da) c.attendi(lenta);
            prova::rispondi(c, 200, "text/plain", "pong");
        });
    }
};

TEST(SondeHTTP, KeptAlivePingsAndNewConnectionsFollowTheDelay) {
    const auto f = finestraTra(100ms, 1500ms);
    pingCheRallenta s(f.inizio + 600ms, 90ms, f.inizio + 1000ms);
    const auto c = zorarezo::sondeHTTP(s.http.url(), false, f, std::stop_token{}, impostazioni{});
    // The mute request, 1 s into the window, is given up 1 s later.
    EXPECT_LT(orologio::now(), f.fine + prova::entro(500ms, 300ms));

    EXPECT_TRUE(c.estranee);
    EXPECT_EQ(c.perse, 1);  // the mute request, whichever probe it was
    EXPECT_EQ(c.inviate, s.numero.load());
    EXPECT_EQ(static_cast<std::int64_t>(c.propri.size() + c.richiesta.size()), c.inviate - c.perse);
    // Plain HTTP: a connect per new connection, no handshake.
    EXPECT_EQ(c.connessione.size(), c.richiesta.size());
    EXPECT_TRUE(c.cifratura.empty());
    // New connections every 100 ms over 1.5 s; pings every 20 ms, whatever came back.
    EXPECT_GE(c.richiesta.size(), 5u);  // a busy machine takes a while per connection
    EXPECT_LE(c.richiesta.size(), 16u);
    EXPECT_LE(c.propri.size(), 76u);
    // Before the rise the round trips are short, after it none is. The 0.9 s of 90 ms
    // answers hold about 45 pings; one waiting for each answer would have sent 10.
    EXPECT_GE(sotto(c.propri, 85), 5u);
    EXPECT_GE(c.propri.size() - sotto(c.propri, 85), 20u) << ::testing::PrintToString(c.propri);
    const auto figure = zorarezo::riassumiCarico(c, 0.2);
    EXPECT_GE(figure.p90, 85);
    EXPECT_GT(figure.rpm, 0);
#if defined(__linux__)
    // The resend counters reach the probes through libcurl's connections, kept-alive and
    // new; loopback resends nothing, so no answered probe was taken for lost.
    EXPECT_EQ(c.ritrasmesse, 0);
#endif

    // A small pool of kept-alive connections carries the pings, as many as were in flight
    // at once (90 ms over 20 ms steps); every other connection carries exactly one.
    std::lock_guard blocco(s.m);
    int tenute = 0, singole = 0;
    for (const auto& [connessione, richieste] : s.perConnessione) {
        if (richieste > 1) ++tenute;
        if (richieste == 1) ++singole;
    }
    EXPECT_GE(tenute, 2);
    EXPECT_LE(tenute, 12);
    EXPECT_GE(singole, static_cast<int>(c.richiesta.size()));
}

TEST(SondeHTTP, StalledServerDoesNotHoldTheStop) {
    pingCheRallenta s(orologio::now(), 10s);
    std::stop_source fermo;
    campioniCarico c;
    const auto f = finestraTra(0ms, 10s);
    std::jthread sonde(
        [&] { c = zorarezo::sondeHTTP(s.http.url(), false, f, fermo.get_token(), rapide()); });
    // Pings every 20 ms and new connections every 100: 30 requests in, the first ones are
    // past their 0.3 s limit.
    for (const auto fine = orologio::now() + prova::entro(600ms, 2s);
         s.numero < 30 && orologio::now() < fine;) {
        std::this_thread::sleep_for(5ms);
    }
    const auto stop = orologio::now();
    fermo.request_stop();
    sonde.join();
    EXPECT_LT(orologio::now() - stop, prova::entro(0ms, 100ms));
    EXPECT_TRUE(c.propri.empty());
    EXPECT_GE(c.perse, 1);  // the ping and the new connections started in the first 0.3 s
    EXPECT_EQ(c.inviate, c.perse);
}

// ---- the real binary ----

std::string senzaCifre(std::string t) {
    // Rates are right-aligned in a field, so the spaces before a number vary with it.
    return std::regex_replace(t, std::regex(" *[0-9]+(\\.[0-9]+)?"), " #");
}

// Progress lines come once a second, as many as the ticks that fired, and the note depends
// on the jitter measured: the parts of the console text that vary from run to run.
std::string senzaProgressi(const std::string& t) {
    std::istringstream in(t);
    std::string riga, o;
    while (std::getline(in, riga)) {
        if (std::regex_match(
                riga, std::regex("  (download|upload) +[0-9.]+ [MG]bit/s  \\([0-9]+ s\\)"))) {
            continue;
        }
        if (riga.starts_with("  note: ")) continue;
        o += riga + "\n";
    }
    return o;
}

const std::string info = R"({"nodo":"n-1","tuo_ip":"203.0.113.9","porta_grezza":0})";

int richiestePing(const prova::serverHTTPFinto& s) {
    int n = 0;
    for (const auto& v : s.richieste()) n += v.riga.starts_with("GET /retemetro/ping") ? 1 : 0;
    return n;
}

// Without -loaded nothing probes during the load (the idle latency's 20 pings are all)
// and the output has no line or key that was not there before; with it the only
// difference is the loaded lines and keys.
TEST(CaricoBinario, OnlyTheOptionAddsAnything) {
    const std::vector<std::string> base = {"-mode",   "http", "-time",    "2",
                                           "-warmup", "0.5",  "-streams", "1"};
    const auto esegui = [&](std::vector<std::string> extra) {
        prova::serverHTTPFinto s;
        prova::serverCompleto(s, info);
        auto argomenti = base;
        argomenti.insert(argomenti.begin(), {"-server", s.url()});
        argomenti.insert(argomenti.end(), extra.begin(), extra.end());
        auto e = prova::eseguiClient(argomenti, 30s);
        return std::pair{e, richiestePing(s)};
    };

    const auto [senza, pingSenza] = esegui({});
    ASSERT_EQ(senza.stato, 0) << senza.err;
    EXPECT_EQ(pingSenza, 20);
    EXPECT_EQ(senza.out.find("loaded"), std::string::npos) << senza.out;
    EXPECT_EQ(senza.out.find("responsiveness"), std::string::npos) << senza.out;

    const auto [con, pingCon] = esegui({"-loaded"});
    ASSERT_EQ(con.stato, 0) << con.err;
    EXPECT_EQ(con.err, "");
    EXPECT_GT(pingCon, 20 + 2 * 20);  // 1.5 s of probing per direction
    const std::regex caricata(
        "\n  loaded       [0-9.]+ ms \\(90% [0-9.]+ \u00b7 99% [0-9.]+\\) \u00b7 [-+][0-9.]+ ms "
        "over idle \u00b7 grade (A\\+|A|B|C|D|F) \u00b7 lost [0-9]+ of [0-9]+\n");
    const std::regex reattiva(
        "\n  responsiveness download [0-9]+ RPM \u00b7 upload [0-9]+ RPM \u00b7 grade "
        "(A\\+|A|B|C|D|F)\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(con.out.begin(), con.out.end(), caricata),
                            std::sregex_iterator()),
              2)
        << con.out;
    EXPECT_TRUE(std::regex_search(con.out, reattiva)) << con.out;
    // Each loaded line comes right after its direction's final line.
    EXPECT_TRUE(
        std::regex_search(con.out, std::regex("\n  download +[0-9.]+ [MG]bit/s {30}\n  loaded ")))
        << con.out;
    EXPECT_TRUE(
        std::regex_search(con.out, std::regex("\n  upload +[0-9.]+ [MG]bit/s {30}\n  loaded ")))
        << con.out;

    std::string tolte = std::regex_replace(con.out, caricata, "\n");
    tolte = std::regex_replace(tolte, reattiva, "\n");
    EXPECT_EQ(senzaCifre(senzaProgressi(tolte)), senzaCifre(senzaProgressi(senza.out)));
}

TEST(CaricoBinario, NotForTheUdpTest) {
    const auto e =
        prova::eseguiClient({"-server", "http://127.0.0.1:9", "-mode", "udp", "-loaded"}, 10s);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(
        e.err.starts_with("flag -loaded does not apply to the UDP test (-mode udp)\n"
                          "Usage of "))
        << e.err;
}

// The raw channel end to end: echoes come back at once while no stream runs and after
// 100 ms while one does, and some go unanswered under load. The record then carries the
// loaded figures of both directions, the lost probes and the grade the delay earns.
TEST(CaricoBinario, RawChannelRecordFollowsTheLoad) {
    std::atomic<int> attivi{0};
    std::atomic<std::uint64_t> sottoCarico{0};
    auto porta = prova::apriPortaGrezza(
        [&](prova::flussoFinto& f) {
            ++attivi;
            if (f.direzione() == protocollo::Giu) {
                f.inviaSempre();
            } else {
                f.inviaConto(static_cast<std::uint64_t>(f.leggiFinoAllaFine()));
            }
            --attivi;
        },
        [&](const std::vector<std::uint8_t>& d, risposte& r) {
            const auto p = protocollo::Leggi(d);
            if (!p || p->Tipo != protocollo::TipoPing) return;
            if (attivi.load() == 0) {
                r.invia(d);
            } else if (sottoCarico++ % 8 != 7) {
                r.invia(d, 100ms);
            }
        });
    ASSERT_TRUE(porta.tcp);
    prova::servizioInfo infoGrezza(porta.tcp->porta());
    const auto e = prova::eseguiClient({"-server", infoGrezza.url(), "-time", "3", "-warmup", "0.5",
                                        "-streams", "1", "-loaded", "-json"},
                                       30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto r = nlohmann::ordered_json::parse(e.out);
    EXPECT_EQ(r["modo"], "tcp");
    std::vector<std::string> chiavi;
    for (const auto& [k, v] : r.items()) chiavi.push_back(k);
    const std::vector<std::string> coda = {"latenza_carico_download_ms",
                                           "latenza_carico_download_p90_ms",
                                           "latenza_carico_download_p99_ms",
                                           "latenza_carico_upload_ms",
                                           "latenza_carico_upload_p90_ms",
                                           "latenza_carico_upload_p99_ms",
                                           "rpm_download",
                                           "rpm_upload",
                                           "sonde_perse",
                                           "voto_carico",
                                           "voto_carico_download",
                                           "voto_carico_upload",
                                           "latenza_riposo_mediana_ms"};
    ASSERT_GT(chiavi.size(), coda.size());
    EXPECT_EQ(std::vector<std::string>(chiavi.end() - static_cast<long>(coda.size()), chiavi.end()),
              coda);
    for (const char* d : {"download", "upload"}) {
        SCOPED_TRACE(d);
        const double mediana = r[std::string("latenza_carico_") + d + "_ms"];
        EXPECT_GE(mediana, 95);  // the scripted server's delay is good to a millisecond
        EXPECT_LT(mediana, 100 + prova::entro(0ms, 100ms).count());
        EXPECT_GE(r[std::string("latenza_carico_") + d + "_p90_ms"].get<double>(), mediana);
        const double rpm = r[std::string("rpm_") + d];
        EXPECT_GT(rpm, 0);
        EXPECT_LE(rpm, 600);  // 60000 / 100 ms
    }
    EXPECT_LT(r["latenza_min_ms"].get<double>(), 100);  // the idle probes were not delayed
    // An eighth of the probes under load go unanswered; those sent more than a second
    // before the end of a direction are lost by then.
    EXPECT_GE(r["sonde_perse"].get<int>(), 2);
    EXPECT_EQ(r["voto_carico"], "C");
    // Each grade follows from the record's own figures: loaded median less idle median.
    const double riposo = r["latenza_riposo_mediana_ms"];
    EXPECT_GE(riposo, r["latenza_min_ms"].get<double>());
    EXPECT_LT(riposo, 100);
    EXPECT_EQ(r["voto_carico_download"], "C");
    EXPECT_EQ(r["voto_carico_upload"], "C");
}

}  // namespace
