// How a run reaches its server: a certificate authority of its own, one address family,
// one local address; and the option errors for values that cannot work.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "processo.hpp"
#include "server_vero.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps a run to about a second of measuring: one HTTP download stream, no warm-up, and a JSON
// record that the tests can parse.
const std::vector<std::string> breve = {
    "-mode", "http", "-time", "1", "-streams", "1", "-warmup", "0", "-download-only", "-json"};

// Takes `a` by value, so shared lists such as `breve` are left unchanged; the options of `resto`
// follow those of `a`.
std::vector<std::string> con(std::vector<std::string> a, const std::vector<std::string>& resto) {
    a.insert(a.end(), resto.begin(), resto.end());
    return a;
}

// Binds to ::1 with port 0, which any free port satisfies. A socket alone would only show that the
// kernel knows the family; the bind also needs the loopback address to be configured.
bool conIPv6() {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A CA of the test's own and a certificate it signed for 127.0.0.1, made with openssl.
class autorita : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory.
        cartella = fs::path(::testing::TempDir()) / ("ca_" + std::to_string(::getpid()));
        fs::create_directories(cartella);
        // `set -e` turns the failure of any openssl step into a non-zero status, which the
        // assertion on system() catches. The address goes into subjectAltName because the client
        // connects to an IP address, not a name. altra.pem is an authority in its own right that
        // signed nothing the server presents.
        const std::string script =
            "set -e\n"
            "k='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
            "openssl req -x509 $k -keyout ca.key -out ca.pem -days 2 -subj /CN=prova-ca\n"
            "openssl req $k -keyout srv.key -out srv.csr -subj /CN=127.0.0.1\n"
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ext\n"
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out srv.pem -days 2 -extfile ext\n"
            "openssl req -x509 $k -keyout altra.key -out altra.pem -days 2 -subj /CN=altra\n";
        // The temporary stream is closed at the end of this statement, so the script is fully
        // written before the shell reads it.
        std::ofstream(cartella / "fai.sh") << script;
        const std::string comando = "cd '" + cartella.string() + "' && sh fai.sh > /dev/null 2>&1";
        ASSERT_EQ(std::system(comando.c_str()), 0);
        ASSERT_TRUE(fs::exists(cartella / "srv.pem"));
    }
    void TearDown() override { fs::remove_all(cartella); }

    std::string file(const std::string& nome) const { return (cartella / nome).string(); }

    fs::path cartella;
};

// The same server and URL are used throughout, so the -cacert option alone decides whether the run
// succeeds with status 0 or is refused with status 1.
TEST_F(autorita, TrustedWithItsCaOnly) {
    prova::serverVero s({"--cert", file("srv.pem"), "--key", file("srv.key")});
    const std::string url = "https://127.0.0.1:" + std::to_string(s.portaHTTPS());

    const auto fidato =
        prova::eseguiClient(con({"-server", url, "-cacert", file("ca.pem")}, breve));
    EXPECT_EQ(fidato.stato, 0) << fidato.err;

    // Two ways to lack the right authority: none given, so only the default trust applies, and the
    // wrong one given. The second shows that -cacert does not simply switch the check off.
    for (const std::vector<std::string>& senza :
         {std::vector<std::string>{}, std::vector<std::string>{"-cacert", file("altra.pem")}}) {
        const auto rifiutato = prova::eseguiClient(con(con({"-server", url}, senza), breve));
        EXPECT_EQ(rifiutato.stato, 1);
        EXPECT_EQ(rifiutato.out, "");
        EXPECT_TRUE(rifiutato.err.starts_with("\n  error: cannot reach " + url + ": "))
            << rifiutato.err;
        // A server that was down would also be unreachable; this word ties the failure to the
        // certificate check.
        EXPECT_NE(rifiutato.err.find("certificate"), std::string::npos) << rifiutato.err;
    }
}

// A server on both families, named "localhost", which this machine's hosts file may give
// only one address: each channel of the run keeps to the family asked for, the raw one
// included, and the server's own log lines show the client come from it.
TEST(Accesso, OneAddressFamily) {
    if (!conIPv6()) GTEST_SKIP() << "no ::1 on this machine";
    prova::serverVero s({"--listen", "::"});
    const std::string url = "http://localhost:" + std::to_string(s.portaHTTP());
    // Unlike `breve` this sets no -mode, so the run measures on the raw TCP channel and both
    // channels can be checked for their address family.
    const std::vector<std::string> auto1 = {"-time",   "1", "-streams",       "1",
                                            "-warmup", "0", "-download-only", "-json"};
    struct caso {
        std::string opzione;
        std::string indirizzo;
    };
    const auto stesso = [](const std::string& visto, const std::string& atteso) {
        return visto == atteso || visto == "::ffff:" + atteso;
    };
    // The server's lines pile up over both runs, so this counts the runs done. In the second,
    // prove() waits for 2 lines of each kind; the first of them belongs to the -6 run and back()
    // to the -4 run.
    std::size_t fatti = 0;
    for (const auto& c : {caso{"-6", "::1"}, caso{"-4", "127.0.0.1"}}) {
        const auto e = prova::eseguiClient(con({"-server", url, c.opzione}, auto1));
        ASSERT_EQ(e.stato, 0) << c.opzione << ": " << e.err;
        ++fatti;
        const auto j = nlohmann::json::parse(e.out);
        EXPECT_TRUE(stesso(j.at("tuo_ip"), c.indirizzo)) << c.opzione << ": " << j.at("tuo_ip");
        EXPECT_EQ(j.at("modo"), "tcp") << c.opzione;
        // The information request on the HTTP channel, the measured stream on the raw one.
        for (const std::string tipo : {"info", "tcp-down"}) {
            const auto righe = s.prove(tipo, fatti);
            ASSERT_EQ(righe.size(), fatti) << c.opzione << " " << tipo;
            EXPECT_TRUE(stesso(righe.back().peer, c.indirizzo))
                << c.opzione << " " << tipo << ": " << righe.back().peer;
        }
    }
}

TEST(Accesso, LeavesFromTheSourceAddress) {
    prova::serverVero s({"--listen", "0.0.0.0"});
    const std::string url = "http://127.0.0.1:" + std::to_string(s.portaHTTP());
    const auto e = prova::eseguiClient(con({"-server", url, "-source", "127.0.0.2"}, breve));
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(nlohmann::json::parse(e.out).at("tuo_ip"), "127.0.0.2");
    // The measured stream too, not only the information request.
    const auto prove = s.prove("http-down", 1);
    // Exactly one line is expected because `breve` asks for a single stream.
    ASSERT_EQ(prove.size(), 1u);
    EXPECT_EQ(prove.front().peer, "127.0.0.2");
}

// Every one answered at once: a -cacert naming a FIFO once waited for a writer for ever.
TEST(Accesso, BadValuesAreOptionErrors) {
    // mkfifo fails if the path already exists, so the directory carries the process id and is
    // removed at the end.
    const fs::path cartella =
        fs::path(::testing::TempDir()) / ("cacert_" + std::to_string(::getpid()));
    fs::create_directories(cartella);
    const std::string fifo = (cartella / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string vuoto = (cartella / "vuoto.pem").string();
    // Opening the stream already creates the file; nothing is written, so its length stays zero.
    std::ofstream(vuoto, std::ios::binary).flush();
    const std::string grande = (cartella / "grande.pem").string();
    // One byte over the limit: 16 << 20 is 16777216, the number in the expected message, and the
    // file holds 16777217.
    std::ofstream(grande, std::ios::binary) << std::string((16 << 20) + 1, 'c');
    const auto cacert = [](const std::string& percorso, const std::string& perche) {
        return "invalid value \"" + percorso + "\" for flag -cacert: " + perche;
    };
    struct caso {
        std::vector<std::string> argomenti;
        std::string messaggio;
    };
    // The -source conflicts put the family option once after and once before the address, so the
    // check may not depend on their order. The FIFO, the directory and /dev/zero all exist, so
    // they must be refused for their type, not for failing to open.
    const std::vector<caso> casi = {
        {{"-source", "nonsense"}, "invalid value \"nonsense\" for flag -source: not an IP address"},
        {{"-source", "::1", "-4"}, "invalid value \"::1\" for flag -source: not IPv4, as -4 asks"},
        {{"-6", "-source", "127.0.0.1"},
         "invalid value \"127.0.0.1\" for flag -source: not IPv6, as -6 asks"},
        {{"-cacert", "/nonexistent/ca.pem"},
         cacert("/nonexistent/ca.pem", "cannot open the file: No such file or directory")},
        {{"-cacert", fifo}, cacert(fifo, "not a regular file")},
        {{"-cacert", cartella.string()}, cacert(cartella.string(), "not a regular file")},
        {{"-cacert", "/dev/zero"}, cacert("/dev/zero", "not a regular file")},
        {{"-cacert", grande}, cacert(grande, "larger than 16777216 bytes")},
        // Empty would mean no certificates at all, which the library reads as "the system's".
        {{"-cacert", vuoto}, cacert(vuoto, "the file is empty")},
        {{"-4", "-6"}, "flags -4 and -6 do not go together"},
    };
    // No case needs a server: bad options must end with status 2, while an unreachable server
    // gives 1, as in the certificate test. A client that hangs is killed after 20 s and reports
    // -1, so it fails here instead of blocking the suite.
    for (const auto& c : casi) {
        const auto e =
            prova::eseguiClient(con({"-server", "http://127.0.0.1:9"}, c.argomenti), 20s);
        EXPECT_EQ(e.stato, 2) << c.messaggio;
        EXPECT_EQ(e.out, "");
        // The message must be the very first thing on stderr, with the usage text directly on the
        // next line.
        EXPECT_TRUE(e.err.starts_with(c.messaggio + "\nUsage of ")) << e.err;
        EXPECT_LT(e.durata, prova::entro(1s, 5s)) << c.messaggio;
    }
    fs::remove_all(cartella);
}

}  // namespace
