/*
 * Drives a running server with the curl command and checks status codes, byte counts and JSON
 * answers over HTTP and HTTPS. The parameterised tests share one server, started before the first
 * and deleted after the last, and run once per scheme. Each builds its address with the fixture's
 * helper, hands curl its arguments, then checks the exit status and output. The tests on
 * certificates, IPv6 and a slow upload start servers of their own, since they need other options;
 * the last writes to a socket directly to control its pace.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;

struct schema {
    std::string nome;
    bool tls;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures; without it
// the struct would be shown as raw bytes.
void PrintTo(const schema& s, std::ostream* os) {
    *os << s.nome;
}

// One server for the whole suite: HTTP and HTTPS side by side, a short duration cap so
// that an endless download ends on its own.
class HTTP : public ::testing::TestWithParam<schema> {
  protected:
    static void SetUpTestSuite() {
        server_ = new serverAvviato(
            {"--https-port", "0", "--name", "banco \"prova\"", "--max-duration", "1"});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Call it only from a TEST_P body, because GetParam() needs a running parameterised test. The
    // path must begin with a slash, as it follows the port directly.
    std::string url(const std::string& percorso) const {
        const bool tls = GetParam().tls;
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(tls ? server_->https : server_->http) + percorso;
    }

    static serverAvviato* server_;
};
serverAvviato* HTTP::server_ = nullptr;

TEST_P(HTTP, InfoNamesNodeClientAddressAndRawPort) {
    const auto r = curl({url("/retemetro/info")});
    ASSERT_EQ(r.stato, 0);
    const auto j = nlohmann::json::parse(r.uscita);
    // The quotes in the name make this a check of JSON escaping too: unescaped, they would break
    // the parse above.
    EXPECT_EQ(j.at("nodo"), "banco \"prova\"");
    EXPECT_EQ(j.at("tuo_ip"), "127.0.0.1");
    EXPECT_EQ(j.at("porta_grezza"), server_->grezzo);
}

TEST_P(HTTP, PingAnswersWithAShortBody) {
    const auto r = curl({"-w", "\n%{http_code}", url("/retemetro/ping")});
    ASSERT_EQ(r.stato, 0);
    EXPECT_TRUE(r.uscita.ends_with("\n200"));
    // The size includes the four characters of "\n200", so the body itself must stay under 60
    // bytes.
    EXPECT_LT(r.uscita.size(), 64u);
}

TEST_P(HTTP, SizedDownloadHasExactlyTheBytesAskedFor) {
    // Below, at and above the server's 1 MiB piece size.
    for (const std::size_t n : {std::size_t{1000}, std::size_t{1} << 20, std::size_t{3'000'001}}) {
        // The largest size, 3,000,001, takes two full pieces of 1,048,576 bytes and a last one of
        // 902,849.
        const auto r = curl({url("/retemetro/down?bytes=" + std::to_string(n))});
        ASSERT_EQ(r.stato, 0) << n;
        EXPECT_EQ(r.uscita.size(), n);
        EXPECT_TRUE(std::all_of(r.uscita.begin(), r.uscita.end(), [](char c) { return c == 0; }));
    }
}

TEST_P(HTTP, EndlessDownloadEndsCleanlyAtTheDurationCap) {
    const auto inizio = std::chrono::steady_clock::now();
    // Here bytes=0 asks for a download without end. The body is discarded, so the output is only
    // curl's count of bytes.
    const auto r =
        curl({"-o", "/dev/null", "-w", "%{size_download}", url("/retemetro/down?bytes=0")});
    const auto durata = std::chrono::steady_clock::now() - inizio;
    // Exit status 0: the chunked body was properly terminated, not cut.
    ASSERT_EQ(r.stato, 0);
    EXPECT_GT(std::stoull(r.uscita), 1'000'000u);
    // The cap is 1 s; the lower bound leaves 100 ms of tolerance and still catches a download that
    // stops early.
    EXPECT_GE(durata, 900ms);
    EXPECT_LT(durata, prova::entro(1s, 3s));
}

TEST_P(HTTP, UploadIsCountedChunkedOrSized) {
    const std::string corpo(3 * 1024 * 1024 + 17, 'x');
    // With the first header curl sends chunks; with the second it states a Content-Length, having
    // read all of its input beforehand.
    const std::vector<std::vector<std::string>> modi = {
        {"-H", "Transfer-Encoding: chunked"},
        {"-H", "Content-Type: application/octet-stream"},
    };
    // Taken by copy, since the loop appends to it. Index 1 stays the header, which labels a
    // failure.
    for (auto argomenti : modi) {
        argomenti.insert(argomenti.end(), {"--data-binary", "@-", url("/retemetro/up")});
        const auto r = curl(argomenti, corpo);
        ASSERT_EQ(r.stato, 0) << argomenti[1];
        EXPECT_EQ(nlohmann::json::parse(r.uscita).at("byte"), corpo.size()) << argomenti[1];
    }
}

TEST_P(HTTP, KeepAliveReusesTheConnection) {
    // One curl process fetches both addresses, with one -o for each. It prints the new connections
    // per transfer: 1 for the first, 0 for the second, hence "1 0 ".
    const auto r = curl({"-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects} ",
                         url("/retemetro/info"), url("/retemetro/ping")});
    ASSERT_EQ(r.stato, 0);
    EXPECT_EQ(r.uscita, "1 0 ");
}

TEST_P(HTTP, SpeaksHttp11Only) {
    const auto r = curl({"-o", "/dev/null", "-w", "%{http_version}", url("/retemetro/ping")});
    ASSERT_EQ(r.stato, 0);
    EXPECT_EQ(r.uscita, "1.1");
}

TEST_P(HTTP, RefusesWhatItDoesNotServe) {
    struct caso {
        std::vector<std::string> argomenti;
        std::string codice;
    };
    const std::vector<caso> casi = {
        {{url("/web/")}, "404"},
        {{url("/retemetro/nothing")}, "404"},
        {{url("/retemetro/down?bytes=12x")}, "400"},
        {{url("/retemetro/down?bytes=-1")}, "400"},
        {{"-X", "POST", url("/retemetro/ping")}, "405"},
        {{url("/retemetro/up")}, "405"},
    };
    for (auto c : casi) {
        // Options go in front so that the address stays last, where the failure message reads it.
        c.argomenti.insert(c.argomenti.begin(), {"-o", "/dev/null", "-w", "%{http_code}"});
        EXPECT_EQ(curl(c.argomenti).uscita, c.codice) << c.argomenti.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemi, HTTP,
                         ::testing::Values(schema{"http", false}, schema{"https", true}),
                         [](const auto& info) { return info.param.nome; });

TEST(HTTPS, UsesTheOperatorsCertificate) {
    const auto cartella = ::testing::TempDir();
    const std::string cert = cartella + "/zr-cert.pem", chiave = cartella + "/zr-key.pem";
    ASSERT_EQ(esegui({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", chiave, "-out", cert})
                  .stato,
              0);
    serverAvviato s({"--https-port", "0", "--cert", cert, "--key", chiave});
    // Verified against the file, not accepted blindly: curl runs without -k here.
    const auto r = esegui({"curl", "-s", "--max-time", "10", "--cacert", cert,
                           "https://127.0.0.1:" + std::to_string(s.https) + "/retemetro/ping"});
    EXPECT_EQ(r.stato, 0);
    EXPECT_FALSE(r.uscita.empty());
}

TEST(HTTP6, InfoShowsTheIPv6Peer) {
    serverAvviato s({"--listen", "::1"});
    // An IPv6 address needs brackets in a URL, but the answer must give it without them.
    const auto r = curl({"http://[::1]:" + std::to_string(s.http) + "/retemetro/info"});
    ASSERT_EQ(r.stato, 0);
    EXPECT_EQ(nlohmann::json::parse(r.uscita).at("tuo_ip"), "::1");
}

}  // namespace

namespace {

TEST(HTTPLento, SlowButSteadyUploadIsNotTakenForIdle) {
    // Ten pieces 150 ms apart: 1.5 s in all, three times the idle limit, yet never idle.
    prova::serverAvviato s({"--idle-timeout", "0.5"});
    const auto c = prova::connettiTCP(s.http, 3s);
    const std::string testa =
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
    ASSERT_TRUE(prova::inviaTutto(
        c, std::span(reinterpret_cast<const std::uint8_t*>(testa.data()), testa.size())));
    // Ten pieces of 100 bytes make up exactly the declared Content-Length of 1000; each pause of
    // 150 ms stays well below the 500 ms limit.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(prova::inviaTutto(c, std::vector<std::uint8_t>(100, 'z')));
    }
    ::shutdown(c.fd(), SHUT_WR);
    // HTTP/1.1 keeps connections open by default, so the sending side is shut first to show that
    // no other request follows; this read waits for the end of the stream.
    const auto r = prova::leggiFinoAllaFine(c, 4096);
    const std::string risposta(r.inizio.begin(), r.inizio.end());
    EXPECT_TRUE(risposta.starts_with("HTTP/1.1 200")) << risposta;
    EXPECT_NE(risposta.find("{\"byte\":1000}"), std::string::npos) << risposta;
}

}  // namespace
