// A server with a certificate of its own making, trusted without -insecure: by the pin its
// start line prints, or by the certificate it wrote out; and what a run says otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "processo.hpp"
#include "server_vero.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> breve = {
    "-mode", "http", "-time", "1", "-streams", "1", "-warmup", "0", "-download-only", "-json"};

const std::string Consiglio =
    "\n  hint: trust this server with -cacert FILE, -pin sha256//BASE64 (the pin= of its start "
    "line) or -insecure (no check)\n\n";

std::vector<std::string> con(std::vector<std::string> a, const std::vector<std::string>& resto) {
    a.insert(a.end(), resto.begin(), resto.end());
    return a;
}

class autofirmato : public ::testing::Test {
  protected:
    void SetUp() override {
        certificato = fs::path(::testing::TempDir()) / ("pin_" + std::to_string(::getpid()));
        server.emplace(std::vector<std::string>{"--cert-out", certificato.string()});
        url = "https://127.0.0.1:" + std::to_string(server->portaHTTPS());
        std::smatch m;
        const std::string errori = server->errori();
        ASSERT_TRUE(std::regex_search(
            errori, m, std::regex(R"(^listening .* pin=(\S+)$)", std::regex::multiline)))
            << errori;
        pin = m[1];
    }
    void TearDown() override { fs::remove(certificato); }

    fs::path certificato;
    std::optional<prova::serverVero> server;
    std::string url;
    std::string pin;
};

TEST_F(autofirmato, TrustedByItsPinOrItsWrittenCertificate) {
    for (const auto& fiducia :
         std::vector<std::vector<std::string>>{{"-pin", pin}, {"-cacert", certificato.string()}}) {
        SCOPED_TRACE(fiducia.front());
        const auto e = prova::eseguiClient(con(con({"-server", url}, fiducia), breve));
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_NE(e.out.find("\"download_mbit\""), std::string::npos) << e.out;
    }
}

// The pin is held even though the chain and the name are not checked: another key, or no
// trust given at all, fails the run with the library's reason and one line on what to do.
TEST_F(autofirmato, UntrustedFailsWithTheReasonAndAHint) {
    struct caso {
        std::vector<std::string> opzioni;
        std::string motivo;
    };
    const std::string altro = "sha256//" + std::string(42, 'A') + "E=";
    ASSERT_NE(altro, pin);
    for (const auto& c : {caso{{"-pin", altro}, "SSL: public key does not match pinned public key"},
                          caso{{}, "SSL certificate problem: self-signed certificate"}}) {
        SCOPED_TRACE(c.motivo);
        const auto e = prova::eseguiClient(con(con({"-server", url}, c.opzioni), breve));
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "\n  error: cannot reach " + url + ": " + c.motivo + Consiglio);
    }
}

// Other failures keep their one-line form.
TEST_F(autofirmato, NoHintWhenTheCertificateIsNotTheProblem) {
    const std::string chiuso = "https://127.0.0.1:" + std::to_string(server->portaHTTP());
    const auto e = prova::eseguiClient(con({"-server", chiuso, "-pin", pin}, breve));
    EXPECT_EQ(e.stato, 1);
    EXPECT_TRUE(e.err.starts_with("\n  error: cannot reach " + chiuso + ": ")) << e.err;
    EXPECT_TRUE(e.err.ends_with("\n\n")) << e.err;
    EXPECT_EQ(e.err.find("hint:"), std::string::npos) << e.err;
}

// A value libcurl would read as the name of a key file, or a hash of the wrong length or
// alphabet, is an option error before anything is connected to.
TEST(Pin, MalformedIsAnOptionError) {
    const std::string A42(42, 'A');
    for (const std::string& valore :
         {std::string("/etc/ssl/certs/ca-certificates.crt"), "sha1//" + A42 + "A=",
          "sha256//" + A42 + "A", "sha256//" + A42 + "AA=", "sha256//" + A42 + "B=",
          "sha256//" + A42.substr(1) + "!A=", "sha256//" + A42 + "A=;sha256//" + A42 + "A="}) {
        SCOPED_TRACE(valore);
        const auto e = prova::eseguiClient({"-server", "https://127.0.0.1:1", "-pin", valore});
        EXPECT_EQ(e.stato, 2);
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(e.err.starts_with("invalid value \"" + valore +
                                      "\" for flag -pin: not sha256// and the base64 of a "
                                      "SHA-256 hash (44 characters)\nUsage of "))
            << e.err;
    }
}

}  // namespace
