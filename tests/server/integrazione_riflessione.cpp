// The UDP port must never be a weapon: no datagram to a port where another service would
// answer back, replies bounded per address, downloads only to a proven address, and no
// flood of forged senders able to spoil a genuine client's count. Forged sources need
// root (a raw socket on loopback); without it those tests are skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "../lentezza.hpp"
#include "falso.hpp"
#include "metriche_aiuti.hpp"
#include "prese_tcp.hpp"
#include "processo.hpp"
#include "rete.hpp"
#include "udp_aiuti.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

protocollo::Pacchetto tipo(std::uint8_t t, std::uint64_t sequenza = 0) {
    protocollo::Pacchetto p;
    p.Tipo = t;
    p.Sequenza = sequenza;
    p.Istante = unixNs();
    return p;
}

// User plus system time of a process so far.
std::chrono::milliseconds processore(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string riga;
    std::getline(f, riga);
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream resto(riga.substr(riga.rfind(')') + 2));
    std::string campo;
    long utente = 0, sistema = 0;
    for (int i = 3; i <= 15 && resto >> campo; ++i) {
        if (i == 14) utente = std::stol(campo);
        if (i == 15) sistema = std::stol(campo);
    }
    return std::chrono::milliseconds((utente + sistema) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A UDP socket on a port below 1024, which only root may bind.
descrittore apriPrivilegiato(const std::string& da, int porta) {
    descrittore s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    ::inet_pton(AF_INET, da.c_str(), &a.sin_addr);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        return descrittore();
    }
    timeval t{0, 300'000};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return s;
}

void echiAncoraServiti(int porta) {
    const auto s = apriUDP();
    inviaUDP(s, porta, datagramma(tipo(protocollo::TipoPing, 5)));
    const auto r = riceviUDP(s, 1s);
    ASSERT_TRUE(r.has_value()) << "a genuine probe went unanswered";
    EXPECT_EQ(protocollo::Leggi(*r)->Sequenza, 5u);
}

// The "udp-down" line's byte count, once the line is there.
std::optional<std::uint64_t> byteScaricati(const serverAvviato& server) {
    std::smatch m;
    const std::string testo = server.errori();
    if (!std::regex_search(testo, m, std::regex("kind=udp-down duration=\\S+ bytes=(\\d+)"))) {
        return std::nullopt;
    }
    return std::stoull(m[1]);
}

TEST(Riflessione, NothingGoesToAPrivilegedPort) {
    serverAvviato server({"--metrics", "127.0.0.1:0"});
    const auto s = apriPrivilegiato("127.0.0.7", 999);
    if (!s.valido()) {
        GTEST_SKIP() << "binding port 999 needs root";
    }
    protocollo::Pacchetto fine = tipo(protocollo::TipoFine);
    for (const auto& d : {datagramma(tipo(protocollo::TipoPing, 1)), datagramma(fine)}) {
        inviaUDP(s, server.grezzo, d);
        EXPECT_FALSE(riceviUDP(s, 300ms).has_value()) << "a reply went to port 999";
    }
    // The operator sees them, by what they were.
    std::string visto;
    EXPECT_TRUE(metricheGiunte(
        server.metriche, {{R"(zorarezo_udp_datagrams_dropped_total{reason="forbidden_port"})", 2}},
        visto))
        << visto;
    echiAncoraServiti(server.grezzo);
}

// One forged probe from the server's own port would make it answer itself for ever.
TEST(Riflessione, AProbeFromItsOwnPortIsNotEchoedToItself) {
    serverAvviato server;
    const auto falsario = apriFalsario();
    if (!falsario.valido()) {
        GTEST_SKIP() << "forging a source address needs root (a raw socket)";
    }
    std::this_thread::sleep_for(200ms);  // past the start-up work
    const auto prima = processore(server.pid());
    ASSERT_TRUE(inviaFalso(falsario, "127.0.0.1", server.grezzo, server.grezzo,
                           datagramma(tipo(protocollo::TipoPing, 1))));
    std::this_thread::sleep_for(1s);
    const auto speso = processore(server.pid()) - prima;
    EXPECT_LT(speso, entro(0ms, 300ms)) << "the server spent the second echoing to itself";
    echiAncoraServiti(server.grezzo);
}

TEST(Riflessione, EchoRepliesToOneAddressAreRateLimited) {
    serverAvviato server;  // --udp-reply-rate 100, a burst of 50
    const auto s = apriUDP();
    const auto inizio = orologio::now();
    for (std::uint64_t n = 0; n < 1000; ++n) {
        inviaUDP(s, server.grezzo, datagramma(tipo(protocollo::TipoPing, n), 40));
    }
    int risposte = 0;
    auto ultima = inizio;
    while (riceviUDP(s, 300ms)) {
        ++risposte;
        ultima = orologio::now();
    }
    // A burst of 50, then 100 a second for as long as the server was still answering: a
    // slow build works through its queue of probes well after they were all sent.
    const double secondi = std::chrono::duration<double>(ultima - inizio).count();
    const double limite = 50 + 100 * secondi + 5;
    EXPECT_LE(risposte, limite) << "over " << secondi << " s";
    EXPECT_GE(risposte, 50) << "the burst must get through";
    // The budget refills: after a pause the address is answered again.
    std::this_thread::sleep_for(200ms);
    echiAncoraServiti(server.grezzo);
}

TEST(Riflessione, DownloadNeedsATokenIssuedToItsSourceAddress) {
    serverAvviato server;
    const auto mio = apriUDP("127.0.0.1");
    const auto altro = apriUDP("127.0.0.2");
    // Both addresses made TCP connections: that alone proves nothing.
    ASSERT_TRUE(strettaDiMano(server.grezzo));
    connettiTCP(server.grezzo, 1s, "127.0.0.2");
    inviaUDP(mio, server.grezzo, richiestaGiu(11'200'000, 500ms));
    EXPECT_FALSE(riceviUDP(mio, 500ms).has_value()) << "a tokenless request was served";

    const auto gettone = gettoneDi(server.http, "127.0.0.1");
    ASSERT_TRUE(protocollo::GettoneValido(gettone)) << gettone;
    EXPECT_NE(gettoneDi(server.http, "127.0.0.2"), gettone);
    inviaUDP(altro, server.grezzo, richiestaGiu(11'200'000, 500ms, gettone));
    EXPECT_FALSE(riceviUDP(altro, 500ms).has_value()) << "served on another address's token";
    auto guasto = gettone;
    guasto[0] = guasto[0] == 'A' ? 'B' : 'A';
    inviaUDP(mio, server.grezzo, richiestaGiu(11'200'000, 500ms, guasto));
    EXPECT_FALSE(riceviUDP(mio, 500ms).has_value()) << "served on a damaged token";

    inviaUDP(mio, server.grezzo, richiestaGiu(11'200'000, 500ms, gettone));
    const auto arrivi = raccogli(mio, 500ms);
    EXPECT_GT(arrivi.size(), 400u);
    EXPECT_LE(arrivi.size(), 510u);
}

TEST(Riflessione, TokenlessDownloadOnlyWhereTheOperatorAllowsIt) {
    serverAvviato server({"--tokenless-udp-download", "on"});
    const auto s = apriUDP();
    ASSERT_TRUE(strettaDiMano(server.grezzo));
    inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 300ms));
    EXPECT_GT(raccogli(s, 500ms).size(), 200u);
    // A token, when there is one, must still be right; asked once the first download has
    // let go of the address's one place, so that only the token can be the reason.
    ASSERT_TRUE(server.attendiTesto("kind=udp-down", entro(0ms, 2s))) << server.errori();
    inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 300ms, "Zm9yZ2VkLXRva2Vu"));
    EXPECT_FALSE(riceviUDP(s, 500ms).has_value());
}

// The client's port is closed: the first ICMP error ends the download.
TEST(Riflessione, DownloadStopsAtTheFirstIcmpError) {
    serverAvviato server;
    const auto gettone = gettoneDi(server.http);
    ASSERT_TRUE(strettaDiMano(server.grezzo));
    const auto inizio = orologio::now();
    {
        const auto s = apriUDP();
        inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 3000ms, gettone));
    }  // closed before the first datagram can arrive
    ASSERT_TRUE(server.attendiTesto("kind=udp-down", entro(0ms, 1500ms)))
        << "still sending to a closed port";
    EXPECT_LT(orologio::now() - inizio, entro(0ms, 1500ms));
    const auto byte = byteScaricati(server);
    ASSERT_TRUE(byte.has_value());
    EXPECT_LT(*byte, 100u * protocollo::LunghezzaDatagramma) << "of 3000 datagrams asked";
}

// 4096 forged senders, the size of the table, fill it; a client with its token is still
// counted in full.
TEST(Riflessione, ForgedSendersCannotSpoilAGenuineUpload) {
    serverAvviato server;
    const auto falsario = apriFalsario();
    if (!falsario.valido()) {
        GTEST_SKIP() << "forging source addresses needs root (a raw socket)";
    }
    const auto su = datagramma(tipo(protocollo::TipoSu), protocollo::LunghezzaPacchetto);
    // 128 addresses of 32 ports each: within any per-address quota, together as many as
    // the table holds.
    for (int i = 0; i < 4096; ++i) {
        const std::string da = "127.0.1." + std::to_string(2 + i / 32);
        ASSERT_TRUE(inviaFalso(falsario, da, 20000 + i, server.grezzo, su));
        if (i % 256 == 255) std::this_thread::sleep_for(2ms);  // the server's buffer keeps up
    }
    // The server has read every forged one: the table is full, and its buffer has room for
    // the genuine upload.
    for (const auto fine = orologio::now() + entro(0ms, 3s); byteDaLeggereUDP(server.grezzo) > 0;) {
        ASSERT_LT(orologio::now(), fine) << "the forged datagrams are still queued";
        std::this_thread::sleep_for(5ms);
    }

    const auto gettone = gettoneDi(server.http);
    const auto s = apriUDP();
    for (std::uint64_t n = 0; n < 200; ++n) {
        inviaUDP(s, server.grezzo,
                 datagramma(tipo(protocollo::TipoSu, n), protocollo::LunghezzaDatagramma, gettone));
    }
    const auto conto = contoFinale(s, server.grezzo, gettone);
    ASSERT_TRUE(conto.has_value());
    EXPECT_EQ(conto->Ricevuti, 200u);
    EXPECT_EQ(conto->Attesi, 200u);
}

// Servers sharing a secret file accept each other's tokens; a file too short to be a
// secret stops the start.
TEST(Riflessione, SecretFileSharedAcrossAFleet) {
    const std::string percorso = ::testing::TempDir() + "segreto-" + std::to_string(::getpid());
    std::ofstream(percorso, std::ios::binary) << std::string(15, 'k');
    const auto corto = esegui({ZORAREZO_SERVER_BIN, "--http-port", "0", "--raw-port", "0",
                               "--token-secret-file", percorso},
                              "", 5s);
    EXPECT_EQ(corto.stato, 1);
    std::ofstream(percorso, std::ios::binary) << std::string(32, 'k');
    serverAvviato uno({"--token-secret-file", percorso});
    serverAvviato due({"--token-secret-file", percorso});
    serverAvviato estraneo;
    std::remove(percorso.c_str());
    const auto gettone = gettoneDi(uno.http);
    EXPECT_EQ(gettoneDi(due.http), gettone);
    EXPECT_NE(gettoneDi(estraneo.http), gettone);
    const auto s = apriUDP();
    inviaUDP(s, due.grezzo, richiestaGiu(11'200'000, 200ms, gettone));
    EXPECT_TRUE(riceviUDP(s, 1s).has_value()) << "the other server's token was refused";
    EXPECT_EQ(uno.errori().find("kkkk"), std::string::npos);
}

// Only a regular file of a sane size is a secret: the start fails at once with a message
// instead of reading /dev/zero until memory runs out or hanging on a FIFO.
TEST(Riflessione, SecretFileThatIsNotARegularFileStopsTheStart) {
    const std::string cartella = ::testing::TempDir() + "segreti-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(cartella.c_str(), 0700), 0);
    const std::string fifo = cartella + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string grande = cartella + "/grande";
    std::ofstream(grande, std::ios::binary) << std::string(65537, 'k');
    struct caso {
        std::string percorso;
        std::string perche;
    };
    const std::vector<caso> casi = {
        {"/dev/zero", "not a regular file"},     {fifo, "not a regular file"},
        {cartella, "not a regular file"},        {grande, "larger than 65536 bytes"},
        {cartella + "/assente", "No such file"},
    };
    for (const auto& c : casi) {
        const auto r = esegui({ZORAREZO_SERVER_BIN, "--http-port", "0", "--raw-port", "0",
                               "--token-secret-file", c.percorso},
                              "", entro(0ms, 5s));
        EXPECT_EQ(r.stato, 1) << c.percorso << " (should fail: " << c.perche << ")";
    }
    for (const auto& f : {fifo, grande}) std::remove(f.c_str());
    ::rmdir(cartella.c_str());
}

TEST(Riflessione, InformationAnnouncesTheTokenAndTheCaps) {
    serverAvviato server({"--max-duration", "7.5", "--max-udp-rate", "250"});
    const auto j = informazioni(server.http);
    ASSERT_TRUE(j.is_object());
    EXPECT_TRUE(protocollo::GettoneValido(j.value("gettone", ""))) << j.dump();
    ASSERT_TRUE(j.contains("durata_massima_s") && j["durata_massima_s"].is_number()) << j.dump();
    EXPECT_DOUBLE_EQ(j["durata_massima_s"].get<double>(), 7.5);
    ASSERT_TRUE(j.contains("banda_udp_massima_mbit") && j["banda_udp_massima_mbit"].is_number());
    EXPECT_DOUBLE_EQ(j["banda_udp_massima_mbit"].get<double>(), 250);
    // The keys a client has always read are still there.
    EXPECT_EQ(j.value("porta_grezza", 0), server.grezzo);
    EXPECT_EQ(j.value("tuo_ip", ""), "127.0.0.1");
}

// An upload that goes on past --max-duration is counted up to the cap (and its small
// tolerance) from its first packet, not beyond.
TEST(Riflessione, UploadCountedOnlyUpToTheDurationCap) {
    serverAvviato server({"--max-duration", "1"});
    const auto gettone = gettoneDi(server.http);
    const auto s = apriUDP();
    const auto inizio = orologio::now();
    // Sent before 0.9 s: counted whatever. Sent after 1.5 s, and a loaded machine's slack
    // on when the server saw the first one: beyond the cap.
    const auto oltre = entro(1500ms, 300ms);
    std::uint64_t inviati = 0, entroIlTetto = 0, primaDelLimite = 0;
    while (orologio::now() - inizio < 2500ms) {
        inviaUDP(s, server.grezzo,
                 datagramma(tipo(protocollo::TipoSu, inviati), protocollo::LunghezzaDatagramma,
                            gettone));
        ++inviati;
        const auto trascorso = orologio::now() - inizio;
        if (trascorso < 900ms) entroIlTetto = inviati;
        if (trascorso < oltre) primaDelLimite = inviati;
        std::this_thread::sleep_for(2ms);
    }
    const auto conto = contoFinale(s, server.grezzo, gettone);
    ASSERT_TRUE(conto.has_value());
    EXPECT_GE(conto->Ricevuti, entroIlTetto);
    EXPECT_LE(conto->Ricevuti, primaDelLimite) << "of " << inviati << " sent over 2.5 s";
}

}  // namespace

namespace {

// A page that rebinds its own name to this server must not fetch its visitor's token:
// browsers mark their requests, and an operator may name the hosts it answers to. The
// rest of the information still comes.
TEST(Riflessione, NoTokenForABrowserOrAForeignHostName) {
    struct caso {
        std::vector<std::string> argomenti;
        std::vector<std::string> intestazioni;
        bool gettone;
    };
    const std::vector<caso> casi = {
        {{}, {}, true},
        {{}, {"Host: evil.example"}, true},
        {{}, {"Origin: http://evil.example"}, false},
        {{}, {"Sec-Fetch-Mode: cors", "Sec-Fetch-Site: same-origin"}, false},
        {{"--host-name", "speed.example.org"}, {"Host: evil.example"}, false},
        {{"--host-name", "a.example", "--host-name", "speed.example.org"},
         {"Host: SPEED.example.org:8080"},
         true},
        {{"--host-name", "speed.example.org"}, {}, true},  // curl's Host: 127.0.0.1:PORT
    };
    for (const auto& c : casi) {
        serverAvviato server(c.argomenti);
        std::vector<std::string> comando = {"curl", "-s", "--max-time", "5"};
        for (const auto& h : c.intestazioni) {
            comando.insert(comando.end(), {"-H", h});
        }
        comando.push_back("http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/info");
        const auto r = esegui(comando);
        const auto j = nlohmann::json::parse(r.uscita, nullptr, false);
        const std::string caso =
            ::testing::PrintToString(c.argomenti) + ::testing::PrintToString(c.intestazioni);
        ASSERT_TRUE(j.is_object()) << caso << ": " << r.uscita;
        EXPECT_EQ(j.contains("gettone"), c.gettone) << caso;
        EXPECT_TRUE(j.contains("nodo") && j.contains("tuo_ip") && j.contains("porta_grezza") &&
                    j.contains("durata_massima_s"))
            << caso;
    }
}

}  // namespace

namespace {

// Whether a process of user `nobody` can bind a UDP socket to 127.0.0.1:`porta`, with
// either sharing option; -1 when the child could not become that user.
int altroUtenteLega(int porta) {
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        for (const int opzione : {SO_REUSEADDR, SO_REUSEPORT}) {
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int uno = 1;
            ::setsockopt(s, SOL_SOCKET, opzione, &uno, sizeof uno);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(porta));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                ::_exit(0);
            }
            ::close(s);
        }
        ::_exit(1);
    }
    int stato = 0;
    ::waitpid(figlio, &stato, 0);
    return WIFEXITED(stato) && WEXITSTATUS(stato) <= 1 ? WEXITSTATUS(stato) : -1;
}

// Another local user cannot bind the raw UDP port beside the server, neither while it
// idles nor while a UDP download holds a connected socket on the same port.
TEST(Riflessione, AnotherLocalUserCannotShareTheRawPort) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a child as user nobody";
    }
    serverAvviato server;
    EXPECT_EQ(altroUtenteLega(server.grezzo), 1) << "user nobody bound the raw port";
    const auto s = apriUDP();
    inviaUDP(s, server.grezzo, richiestaGiu(1'000'000, 2000ms, gettoneDi(server.http)));
    ASSERT_TRUE(riceviUDP(s, 1s).has_value()) << "the download did not start";
    EXPECT_EQ(altroUtenteLega(server.grezzo), 1) << "user nobody bound beside a download";
}

}  // namespace
