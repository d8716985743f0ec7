// What the HTTPS listener offers, seen by a real TLS client: only modern suites, and a
// self-signed certificate that names where it is served.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../file_temporaneo.hpp"
#include "../lentezza.hpp"
#include "processo.hpp"

namespace {

using namespace prova;

// `openssl s_client` with the given arguments, nothing on standard input: it ends after
// the handshake, with status 0 when the handshake succeeded.
esito stretta(int porta, std::vector<std::string> argomenti,
              const std::string& verso = "127.0.0.1") {
    argomenti.insert(argomenti.begin(),
                     {"openssl", "s_client", "-connect", verso + ":" + std::to_string(porta),
                      "-servername", "localhost"});
    return esegui(argomenti, "", 10s);
}

struct caso {
    std::vector<std::string> offerta;
    bool accettata;
};

void provaOfferte(int porta, const std::vector<caso>& casi) {
    for (const auto& c : casi) {
        std::string nome;
        for (const auto& a : c.offerta) nome += a + " ";
        SCOPED_TRACE(nome);
        const auto r = stretta(porta, c.offerta);
        EXPECT_EQ(r.stato == 0, c.accettata) << r.uscita.substr(0, 400);
    }
}

TEST(TLS, SelfSignedServerOffersOnlyForwardSecretAeadSuites) {
    serverAvviato server({"--https-port", "0"});
    provaOfferte(server.https, {
                                   {{"-tls1_3"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, false},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA"}, false},
                                   {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, false},
                                   {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
                               });
}

// An RSA certificate and key for localhost, as an operator brings them: the paths of the
// two files, named after `nome` in the test's own folder.
std::pair<std::string, std::string> certificatoRSA(const std::string& nome) {
    const auto cartella = ::testing::TempDir();
    std::pair<std::string, std::string> file{cartella + "/" + nome + "-cert.pem",
                                             cartella + "/" + nome + "-key.pem"};
    EXPECT_EQ(esegui({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                      "-subj", "/CN=localhost", "-keyout", file.second, "-out", file.first})
                  .stato,
              0);
    return file;
}

TEST(TLS, OperatorsRsaCertificateGetsNoRsaKeyExchangeNorCbc) {
    const auto [cert, chiave] = certificatoRSA("zr-rsa");
    serverAvviato server({"--https-port", "0", "--cert", cert, "--key", chiave});
    provaOfferte(server.https, {
                                   {{"-tls1_3"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
                                   {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
                                   {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
                                   {{"-tls1_2", "-cipher", "AES256-SHA"}, false},
                                   {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
                                   {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, false},
                               });
}

// The certificate a server made for itself, as PEM.
std::string certificatoDi(int porta, const std::string& verso) {
    const auto r = stretta(porta, {"-showcerts"}, verso);
    const auto da = r.uscita.find("-----BEGIN CERTIFICATE-----");
    const std::string fine = "-----END CERTIFICATE-----";
    const auto a = r.uscita.find(fine, da);
    if (da == std::string::npos || a == std::string::npos) {
        return {};
    }
    return r.uscita.substr(da, a + fine.size() - da) + "\n";
}

std::string nomeHost() {
    const auto r = esegui({"hostname"});
    std::string n = r.uscita;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    return n;
}

TEST(TLS, SelfSignedCertificateNamesTheHostAndTheListenAddresses) {
    struct ascolto {
        std::vector<std::string> opzioni;
        std::vector<std::string> nomi;   // expected in the subjectAltName
        std::vector<std::string> versi;  // where a client connects, verifying the name
    };
    const std::string host = nomeHost();
    ASSERT_FALSE(host.empty());
    const std::vector<ascolto> casi = {
        // The wildcard address: named by where a client on this host reaches it.
        {{"--listen", "::", "--name", "nodo-1.example"},
         {"DNS:" + host, "DNS:nodo-1.example", "IP Address:127.0.0.1",
          "IP Address:0:0:0:0:0:0:0:1"},
         {"127.0.0.1", "[::1]"}},
        {{"--listen", "127.0.0.1", "--name", "banco \"prova\""},
         {"DNS:" + host, "IP Address:127.0.0.1"},
         {"127.0.0.1"}},
        {{"--listen", "::1"}, {"DNS:" + host, "IP Address:0:0:0:0:0:0:0:1"}, {"[::1]"}},
    };
    const std::string file = ::testing::TempDir() + "/zr-autofirmato.pem";
    for (const auto& c : casi) {
        SCOPED_TRACE(c.opzioni[1]);
        auto opzioni = c.opzioni;
        opzioni.insert(opzioni.end(), {"--https-port", "0"});
        serverAvviato server(opzioni);
        const std::string pem = certificatoDi(server.https, c.versi.front());
        ASSERT_FALSE(pem.empty());
        const auto san = esegui({"openssl", "x509", "-noout", "-ext", "subjectAltName"}, pem);
        ASSERT_EQ(san.stato, 0) << san.uscita;
        for (const auto& n : c.nomi) {
            EXPECT_NE(san.uscita.find(n), std::string::npos) << n << " not in " << san.uscita;
        }
        EXPECT_EQ(san.uscita.find("banco"), std::string::npos) << "not a DNS name";
        // A client that checks the name against the certificate accepts it.
        std::ofstream(file) << pem;
        for (const auto& verso : c.versi) {
            const auto r = esegui(
                {"curl", "-s", "--max-time", "10", "--cacert", file,
                 "https://" + verso + ":" + std::to_string(server.https) + "/retemetro/ping"});
            EXPECT_EQ(r.stato, 0) << verso;
            EXPECT_EQ(r.uscita, "pong\n") << verso;
        }
    }
}

// Certificate and key files are read as the other files an operator names: a path that
// is no regular file of a sane size stops the start at once, and says which and why.
TEST(TLS, CertificateOrKeyThatIsNoFileStopsTheStart) {
    const fileTemporaneo pem("-----BEGIN CERTIFICATE-----\n");
    const fileTemporaneo fifo("");
    std::remove(fifo.percorso.c_str());
    ASSERT_EQ(::mkfifo(fifo.percorso.c_str(), 0600), 0);
    const fileTemporaneo grande(std::string((1 << 20) + 1, 'k'));
    struct casoFile {
        std::string certificato, chiave, messaggio;
    };
    const std::vector<casoFile> casi = {
        {fifo.percorso, pem.percorso,
         "cannot load certificate " + fifo.percorso + ": not a regular file"},
        {pem.percorso, fifo.percorso, "cannot load key " + fifo.percorso + ": not a regular file"},
        {"/dev/zero", pem.percorso, "cannot load certificate /dev/zero: not a regular file"},
        {pem.percorso, ::testing::TempDir(),
         "cannot load key " + ::testing::TempDir() + ": not a regular file"},
        {grande.percorso, pem.percorso,
         "cannot load certificate " + grande.percorso + ": larger than 1048576 bytes"},
        {"/nonexistent/c.pem", pem.percorso,
         "cannot load certificate /nonexistent/c.pem: cannot open the file"},
        {pem.percorso, pem.percorso, "cannot load certificate " + pem.percorso},
    };
    for (const auto& c : casi) {
        const auto r = esegui(
            {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZORAREZO_SERVER_BIN, "--http-port", "0",
             "--raw-port", "off", "--https-port", "0", "--cert", c.certificato, "--key", c.chiave},
            "", entro(0ms, 5s));
        EXPECT_EQ(r.stato, 1) << c.messaggio;
        EXPECT_NE(r.uscita.find(c.messaggio), std::string::npos) << r.uscita;
    }
    std::remove(fifo.percorso.c_str());
}

}  // namespace

namespace pin {

// The pin= of the start line, empty without one.
std::string delServer(const serverAvviato& server) {
    const std::string errori = server.errori();
    const auto riga = errori.find("listening ");
    const auto da = errori.find(" pin=", riga);
    if (riga == std::string::npos || da == std::string::npos) return {};
    return errori.substr(da + 5, errori.find_first_of(" \n", da + 5) - (da + 5));
}

// What openssl makes of the PEM certificate's public key, in the form a client pins.
std::string diOpenSSL(const std::string& pem) {
    const auto r = esegui({"sh", "-c",
                           "openssl x509 -pubkey -noout | openssl pkey -pubin -outform DER | "
                           "openssl dgst -sha256 -binary | openssl base64 -A"},
                          pem);
    return r.stato == 0 ? "sha256//" + r.uscita : "openssl failed: " + r.uscita;
}

}  // namespace pin

// The pin printed is the one a client computes from the certificate served, for the
// self-signed EC key and for an operator's RSA key alike; without HTTPS there is none.
TEST(TLS, StartLinePinsTheServedPublicKey) {
    const auto [cert, chiave] = certificatoRSA("zr-pin");
    for (const auto& opzioni : std::vector<std::vector<std::string>>{
             {"--https-port", "0"}, {"--https-port", "0", "--cert", cert, "--key", chiave}}) {
        SCOPED_TRACE(opzioni.size() > 2 ? "operator's RSA" : "self-signed");
        serverAvviato server(opzioni);
        const std::string pem = certificatoDi(server.https, "127.0.0.1");
        ASSERT_FALSE(pem.empty());
        const std::string pin = pin::delServer(server);
        EXPECT_EQ(pin.size(), 8u + 44u) << pin;
        EXPECT_EQ(pin, pin::diOpenSSL(pem));
    }
    serverAvviato senza;
    EXPECT_EQ(pin::delServer(senza), "");
}

// --cert-out replaces whatever the name held, a symbolic link included, with the served
// certificate that anyone may read, and leaves the link's target alone.
TEST(TLS, CertOutWritesTheServedCertificateInPlaceOfALink) {
    const auto cartella = ::testing::TempDir();
    const std::string uscita = cartella + "/zr-cert-out.pem";
    const std::string bersaglio = cartella + "/zr-cert-out-bersaglio";
    std::remove(uscita.c_str());
    std::ofstream(bersaglio) << "untouched\n";
    ASSERT_EQ(::symlink(bersaglio.c_str(), uscita.c_str()), 0);

    serverAvviato server({"--https-port", "0", "--cert-out", uscita});
    struct stat s {};
    ASSERT_EQ(::lstat(uscita.c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(s.st_mode & 07777, 0644u);
    std::ifstream letto(uscita);
    const std::string scritto((std::istreambuf_iterator<char>(letto)), {});
    EXPECT_EQ(scritto, certificatoDi(server.https, "127.0.0.1"));
    std::ifstream altro(bersaglio);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(altro)), {}), "untouched\n");
    std::remove(uscita.c_str());
    std::remove(bersaglio.c_str());
}
