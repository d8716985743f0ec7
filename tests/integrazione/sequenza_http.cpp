// Whole runs of the program over HTTP: what it prints, in which order, on which stream,
// and how many streams it opens.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "http_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono_literals;
using prova::serverHTTPFinto;

const std::string infoBuona = R"({"nodo":"Milano-1","tuo_ip":"203.0.113.9","porta_grezza":0})";

std::string linea() {
    std::string s = "  ";
    for (int i = 0; i < 40; ++i) s += "\u2500";
    return s + "\n";
}

// The streams a test started with: connections that carried such requests from its start.
std::size_t connessioniPer(const serverHTTPFinto& s, const std::string& prefisso) {
    return prova::connessioniIniziali(s.richieste(), prefisso, 500ms).size();
}

int richiestePer(const serverHTTPFinto& s, const std::string& prefisso) {
    int n = 0;
    for (const auto& v : s.richieste()) n += v.riga.starts_with(prefisso) ? 1 : 0;
    return n;
}

std::int64_t flussiAttesi() {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    EXPECT_EQ(::sched_getaffinity(0, sizeof insieme, &insieme), 0);
    const std::int64_t p = CPU_COUNT(&insieme);
    return std::min<std::int64_t>(std::max<std::int64_t>(p, 4), 32);
}

// A person's run: every text on standard output in the order of the run, nothing on
// standard error.
TEST(Sequenza, HumanOutputInOrder) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const auto e = prova::eseguiClient(
        {"-server", s.url(), "-mode", "http", "-time", "1", "-streams", "2", "-warmup", "0"}, 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err, "");

    const std::vector<std::string> pezzi = {
        "\n  Brenvik \u2014 line speed test\n",
        "  " + s.url() + " \u00b7 2 streams \u00b7 1 s per direction\n\n",
        "  node         Milano-1\n  your address 203.0.113.9\n\n",
        "  latency      ",
        "  download ",
        "  upload   ",
        "\n" + linea() + "  download   ",
        "  upload     ",
        "  latency    ",
        "  mode       HTTP (over port 443)\n" + linea(),
    };
    std::size_t da = 0;
    for (const auto& p : pezzi) {
        const auto dove = e.out.find(p, da);
        ASSERT_NE(dove, std::string::npos) << "missing, or out of order: " << p << "\n" << e.out;
        da = dove + p.size();
    }
    // Then at most the note, and the empty line that ends the summary.
    EXPECT_TRUE(std::regex_match(e.out.substr(da), std::regex("(  note: [^\n]+\n)?\n")))
        << e.out.substr(da);
    EXPECT_TRUE(e.out.starts_with(pezzi[0] + pezzi[1] + pezzi[2] + pezzi[3])) << e.out;
    // Standard output is a pipe here: plain lines and a final line per direction that ends
    // in thirty spaces, never a carriage return.
    EXPECT_TRUE(std::regex_search(e.out, std::regex("\n  download +[0-9.]+ [MG]bit/s {30}\n")));
    EXPECT_TRUE(std::regex_search(e.out, std::regex("\n  upload   +[0-9.]+ [MG]bit/s {30}\n")));
    EXPECT_EQ(e.out.find('\r'), std::string::npos);
}

// With -json the one line on standard output is the whole record, keys in their order.
TEST(Sequenza, JsonRecordOnly) {
    serverHTTPFinto s;
    prova::serverCompleto(s, R"({"nodo":"R&D <lab>","tuo_ip":"203.0.113.9","porta_grezza":0})");
    const auto e = prova::eseguiClient(
        {"-server", s.url(), "-mode", "http", "-time", "1", "-streams", "3", "-json"}, 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err, "");
    ASSERT_TRUE(e.out.ends_with("}\n")) << e.out;
    EXPECT_EQ(e.out.find('\n'), e.out.size() - 1) << e.out;
    EXPECT_NE(e.out.find(R"("nodo":"R\u0026D \u003clab\u003e")"), std::string::npos) << e.out;

    const auto r = nlohmann::ordered_json::parse(e.out);
    std::vector<std::string> chiavi;
    for (const auto& [k, v] : r.items()) chiavi.push_back(k);
    const std::vector<std::string> attese = {
        "nodo",           "download_mbit", "upload_mbit", "latenza_min_ms", "latenza_media_ms",
        "latenza_p95_ms", "jitter_ms",     "flussi",      "durata_s",       "byte_scaricati",
        "byte_inviati",   "tuo_ip",        "modo",        "quando"};
    // A note may close the record; nothing else may be there (no UDP keys in this run).
    if (chiavi.size() == attese.size() + 1) {
        EXPECT_EQ(chiavi.back(), "avvertenza");
    }
    chiavi.resize(std::min(chiavi.size(), attese.size()));
    EXPECT_EQ(chiavi, attese);

    EXPECT_EQ(r["nodo"], "R&D <lab>");
    EXPECT_EQ(r["tuo_ip"], "203.0.113.9");
    EXPECT_EQ(r["modo"], "http");
    EXPECT_EQ(r["flussi"], 3);
    EXPECT_EQ(r["durata_s"], 1);
    EXPECT_GT(r["download_mbit"].get<double>(), 0);
    EXPECT_GT(r["byte_scaricati"].get<std::int64_t>(), 0);
    EXPECT_GE(r["upload_mbit"].get<double>(), 0);
    EXPECT_GE(r["byte_inviati"].get<std::int64_t>(), 0);
    EXPECT_TRUE(std::regex_match(r["quando"].get<std::string>(),
                                 std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)")))
        << r["quando"];
    EXPECT_EQ(connessioniPer(s, "GET /retemetro/down"), 3u);
}

// With both directions switched off nothing is measured and no transfer is asked for.
TEST(Sequenza, BothOnlySwitchesMeasureNothing) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const auto e = prova::eseguiClient(
        {"-server", s.url(), "-time", "1", "-json", "-download-only", "-upload-only"}, 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto r = nlohmann::json::parse(e.out);
    EXPECT_EQ(r["download_mbit"], 0);
    EXPECT_EQ(r["upload_mbit"], 0);
    EXPECT_EQ(r["byte_scaricati"], 0);
    EXPECT_EQ(r["byte_inviati"], 0);
    EXPECT_EQ(richiestePer(s, "GET /retemetro/down"), 0);
    EXPECT_EQ(richiestePer(s, "POST /retemetro/up"), 0);
    EXPECT_EQ(richiestePer(s, "GET /retemetro/info"), 1);
    EXPECT_LT(e.durata, prova::entro(0ms, 5s));
}

// A count below 1 is the automatic one, kept between 4 and 32 whatever the machine; a
// count of 1 or more is taken as it is.
TEST(Sequenza, StreamCount) {
    const std::int64_t automatico = flussiAttesi();
    struct caso {
        std::string valore;
        std::int64_t atteso;
    };
    for (const auto& [valore, atteso] :
         std::vector<caso>{{"0", automatico}, {"-5", automatico}, {"1", 1}, {"100", 100}}) {
        SCOPED_TRACE("-streams " + valore);
        serverHTTPFinto s;
        prova::serverCompleto(s, infoBuona);
        const std::vector<std::string> comuni = {
            "-server", s.url(), "-time", "1", "-streams", valore, "-download-only", "-upload-only"};
        auto json = comuni;
        json.push_back("-json");
        const auto persona = prova::eseguiClient(comuni, 30s);
        const auto record = prova::eseguiClient(json, 30s);
        EXPECT_NE(persona.out.find(" \u00b7 " + std::to_string(atteso) + " streams \u00b7 "),
                  std::string::npos)
            << persona.out;
        EXPECT_NE(record.out.find("\"flussi\":" + std::to_string(atteso) + ","), std::string::npos)
            << record.out;
    }

    // And that many download connections are opened.
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const auto e = prova::eseguiClient(
        {"-server", s.url(), "-time", "1", "-streams", "0", "-download-only", "-json"}, 30s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(connessioniPer(s, "GET /retemetro/down"), static_cast<std::size_t>(automatico));
}

// A mistake on the command line ends the run before any network use: status 2, the
// message and the usage listing on standard error, nothing on standard output.
TEST(Sequenza, OptionErrorsAndHelp) {
    serverHTTPFinto s;
    prova::serverCompleto(s, infoBuona);
    const std::string uso = std::string("Usage of ") + ZORAREZO_BIN + ":\n";
    struct caso {
        std::vector<std::string> argomenti;
        int stato;
        std::string prima;  // what comes before the usage listing
    };
    const std::vector<caso> casi = {
        {{"-bogus"}, 2, "flag provided but not defined: -bogus\n"},
        {{"-time"}, 2, "flag needs an argument: -time\n"},
        {{"-time", "ten"}, 2, "invalid value \"ten\" for flag -time: parse error\n"},
        {{"-streams", "99999999999999999999"},
         2,
         "invalid value \"99999999999999999999\" for flag -streams: value out of range\n"},
        {{"-json=maybe"}, 2, "invalid boolean value \"maybe\" for -json: parse error\n"},
        {{"---json"}, 2, "bad flag syntax: ---json\n"},
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
    };
    for (const auto& k : casi) {
        SCOPED_TRACE(k.argomenti[0]);
        std::vector<std::string> argomenti = {"-server", s.url()};
        argomenti.insert(argomenti.end(), k.argomenti.begin(), k.argomenti.end());
        const auto e = prova::eseguiClient(argomenti, 10s);
        EXPECT_EQ(e.stato, k.stato);
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(e.err.starts_with(k.prima + uso)) << e.err;
        EXPECT_NE(e.err.find("  -streams int\n"), std::string::npos) << e.err;
    }
    EXPECT_EQ(s.connessioni(), 0);
}

}  // namespace
