// The client against the real server: what the client reports must agree with what the
// server counted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "processo.hpp"
#include "server_vero.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using prova::serverVero;

std::string base(const serverVero& s) {
    return "http://127.0.0.1:" + std::to_string(s.portaHTTP());
}

std::uint64_t somma(const std::vector<prova::provaServer>& prove) {
    std::uint64_t t = 0;
    for (const auto& p : prove) t += p.byte;
    return t;
}

json eseguiJSON(const std::vector<std::string>& argomenti) {
    const auto e = prova::eseguiClient(argomenti, 60s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 1) << e.out;
    return json::parse(e.out);
}

// What sockets can still hold between the two ends when the client stops reading.
constexpr std::uint64_t inVolo = 64u << 20;

TEST(FineAFine, RawTcpAgreesWithTheServer) {
    serverVero s;
    const auto r =
        eseguiJSON({"-server", base(s), "-json", "-time", "2", "-warmup", "0.5", "-streams", "2"});
    EXPECT_EQ(r["modo"], "tcp");
    const auto giu = s.prove("tcp-down", 2);
    const auto su = s.prove("tcp-up", 2);
    ASSERT_EQ(giu.size(), 2u);
    ASSERT_EQ(su.size(), 2u);
    const auto scaricati = r["byte_scaricati"].get<std::uint64_t>();
    EXPECT_GT(scaricati, 0u);
    EXPECT_LE(scaricati, somma(giu));
    EXPECT_LE(somma(giu) - scaricati, inVolo);
    // Each upload stream takes the server's count of its own connection.
    EXPECT_EQ(r["byte_inviati"].get<std::uint64_t>(), somma(su));
    double mbitServer = 0;
    for (const auto& p : su) mbitServer += p.mbit;
    EXPECT_GT(r["upload_mbit"].get<double>(), 0.6 * mbitServer);
    EXPECT_LT(r["upload_mbit"].get<double>(), 1.5 * mbitServer);
}

TEST(FineAFine, HttpAgreesWithTheServer) {
    serverVero s;
    const auto r = eseguiJSON({"-server", base(s), "-mode", "http", "-json", "-time", "2",
                               "-warmup", "0.5", "-streams", "2"});
    EXPECT_EQ(r["modo"], "http");
    const auto scaricati = r["byte_scaricati"].get<std::uint64_t>();
    const auto inviati = r["byte_inviati"].get<std::uint64_t>();
    const auto giu = s.prove("http-down", 2);
    const auto su = s.prove("http-up", 2);
    EXPECT_GT(scaricati, 0u);
    EXPECT_LE(scaricati, somma(giu));
    EXPECT_LE(somma(giu) - scaricati, inVolo);
    // Upload bytes count when handed to the HTTP library, so the client's figure can only
    // be ahead of the server's, by what was still on the way.
    EXPECT_GT(somma(su), 0u);
    EXPECT_GE(inviati, somma(su));
    EXPECT_LE(inviati - somma(su), inVolo);
}

TEST(FineAFine, HttpsVerifiesTheCertificateUnlessInsecure) {
    serverVero s;
    const std::string url = "https://127.0.0.1:" + std::to_string(s.portaHTTPS());
    const auto rifiutato = prova::eseguiClient({"-server", url, "-json", "-time", "1"}, 30s);
    EXPECT_EQ(rifiutato.stato, 1);
    EXPECT_EQ(rifiutato.out, "");
    EXPECT_TRUE(rifiutato.err.starts_with("\n  error: cannot reach " + url + ": "))
        << rifiutato.err;
    const auto r = eseguiJSON({"-server", url, "-insecure", "-mode", "http", "-json", "-time", "1",
                               "-warmup", "0", "-download-only"});
    EXPECT_GT(r["download_mbit"].get<double>(), 0);
    EXPECT_GT(r["latenza_min_ms"].get<double>(), 0);
}

// Loss keys appear only when there was loss; byte totals are always there, at 0.
TEST(FineAFine, UdpJson) {
    serverVero s;
    const auto r =
        eseguiJSON({"-server", base(s), "-mode", "udp", "-rate", "20", "-time", "1", "-json"});
    EXPECT_EQ(r["modo"], "udp");
    EXPECT_EQ(r["byte_scaricati"], 0);
    EXPECT_EQ(r["byte_inviati"], 0);
    EXPECT_FALSE(r.contains("avvertenza"));
    // The pace itself is the benchmark's business: a busy machine loses ticks on both sides.
    // What must hold on any machine is that neither side makes up for them with a burst
    // above its nominal rate. The server sends at the rate asked; the client sends whole
    // datagrams per 1 ms tick, and 20 Mbit/s rounds down to one per tick: 11.2 Mbit/s, with
    // at most one burst leaving after the end.
    EXPECT_GT(r["download_mbit"].get<double>(), 0);
    EXPECT_LE(r["download_mbit"].get<double>(), 20 * 1.02);
    EXPECT_GT(r["upload_mbit"].get<double>(), 0);
    EXPECT_LE(r["upload_mbit"].get<double>(), 11.2 * 1.002);
    for (const char* k : {"perdita_download_pct", "perdita_upload_pct"}) {
        if (r.contains(k)) {
            EXPECT_GT(r[k].get<double>(), 0) << k;
        }
    }
    EXPECT_GT(r["latenza_min_ms"].get<double>(), 0);
}

TEST(FineAFine, UdpForAPerson) {
    serverVero s;
    const auto e = prova::eseguiClient(
        {"-server", base(s), "-mode", "udp", "-rate", "20", "-time", "1", "-upload-only"}, 60s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_NE(e.out.find("  UDP test at 20 Mbit/s: this looks at what gets lost, not at how "
                         "much fits\n\n"),
              std::string::npos);
    const std::regex riga(
        R"(  upload    +[0-9.]+ Mbit/s · loss [0-9.]+% · out of order [0-9]+ · jitter [0-9.]+ ms\n)");
    EXPECT_TRUE(std::regex_search(e.out, riga)) << e.out;
    EXPECT_EQ(e.out.find("  download  "), e.out.find("  download   ")) << "a download line";
    EXPECT_NE(e.out.find("  download        0.0 Mbit/s\n"), std::string::npos);
    EXPECT_NE(e.out.find("  mode       UDP at a fixed rate\n"), std::string::npos);
}

}  // namespace
