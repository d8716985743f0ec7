#include "sorveglianza/servizio/servizio_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lentezza.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono_literals;
using orologio = std::chrono::steady_clock;

// A descriptor the test owns; closed on every way out.
class presa {
  public:
    explicit presa(int fd = -1) : fd_(fd) {}
    presa(presa&& p) noexcept : fd_(std::exchange(p.fd_, -1)) {}
    presa& operator=(presa&& p) noexcept {
        std::swap(fd_, p.fd_);
        return *this;
    }
    ~presa() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

int portaDi(const servizioHTTP& s) {
    const auto a = s.indirizzo();
    return std::stoi(a.substr(a.rfind(':') + 1));
}

// A connection to the service from the loopback address `da` (any of 127/8 is this
// machine); `ricezione`, when not zero, shrinks the receive buffer so that an answer that
// is not read fills it soon.
presa collega(int porta, const char* da = "127.0.0.1", int ricezione = 0) {
    presa p(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ricezione > 0) ::setsockopt(p.fd(), SOL_SOCKET, SO_RCVBUF, &ricezione, sizeof ricezione);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, da, &a.sin_addr);
    EXPECT_EQ(::bind(p.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << da;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(::connect(p.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return p;
}

void manda(const presa& p, std::string_view bersaglio, std::string_view ospite = "localhost") {
    const std::string r =
        "GET " + std::string(bersaglio) + " HTTP/1.1\r\nHost: " + std::string(ospite) + "\r\n\r\n";
    ASSERT_EQ(::send(p.fd(), r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
}

// Everything the service sends until it closes, or what came by `entro`.
std::string leggiTutto(const presa& p, std::chrono::milliseconds entro) {
    std::string o;
    const auto fine = orologio::now() + entro;
    char buf[65536];
    while (orologio::now() < fine) {
        pollfd q{p.fd(), POLLIN, 0};
        if (::poll(&q, 1, 10) <= 0) continue;
        const auto n = ::recv(p.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        o.append(buf, static_cast<std::size_t>(n));
    }
    return o;
}

// True when the service ended the connection (end of stream or reset) by `entro`,
// whatever it sent before.
bool chiusaEntro(const presa& p, std::chrono::milliseconds entro) {
    const auto fine = orologio::now() + entro;
    char buf[65536];
    while (orologio::now() < fine) {
        pollfd q{p.fd(), POLLIN, 0};
        if (::poll(&q, 1, 10) <= 0) continue;
        if (::recv(p.fd(), buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

template <class F>
bool finché(F condizione, std::chrono::milliseconds entro) {
    const auto fine = orologio::now() + entro;
    while (!condizione()) {
        if (orologio::now() >= fine) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Answers "/" with a few bytes and "/grande" with 10 MB, as a full export would be, and
// counts what it was asked.
struct gestoreProva {
    std::atomic<int> grandi{0};
    std::atomic<int> chiamate{0};
    gestoreHTTP operator()() {
        return [this](std::string_view, std::string_view bersaglio) {
            ++chiamate;
            if (bersaglio == "/grande") {
                ++grandi;
                return rispostaHTTP{200, "text/csv", std::string(10 << 20, 'x')};
            }
            return rispostaHTTP{200, "text/plain", "pronto\n"};
        };
    }
};

// Holds handlers until opened, as a database that does not answer would.
class cancello {
  public:
    void attendi() {
        ++inAttesa;
        std::unique_lock b(m_);
        cv_.wait(b, [&] { return aperto_; });
    }
    void apri() {
        {
            const std::lock_guard b(m_);
            aperto_ = true;
        }
        cv_.notify_all();
    }
    std::atomic<int> inAttesa{0};

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool aperto_ = false;
};

// Declared after the service, so that a failed check never leaves the service's end
// waiting on a handler held at the gate.
struct apertoAllaFine {
    cancello& c;
    ~apertoAllaFine() { c.apri(); }
};

bool risposta200(const std::string& r) {
    return r.starts_with("HTTP/1.1 200") && r.ends_with("pronto\n");
}

TEST(ServizioHttp, ASecondClientIsServedWhileSilentPeersAndSlowReadersHoldTheirConnections) {
    gestoreProva g;
    const servizioHTTP s("127.0.0.1:0", g());
    const int porta = portaDi(s);
    // From several addresses, so that no per-address cap turns them away: every one of them
    // holds a connection the service has taken.
    std::vector<presa> silenziose;
    for (int i = 0; i < 100; ++i) {
        const std::string da = "127.0.1." + std::to_string(1 + i / 10);
        silenziose.push_back(collega(porta, da.c_str()));
    }
    std::vector<presa> lente;
    for (int i = 0; i < 10; ++i) {
        const std::string da = "127.0.2." + std::to_string(1 + i);
        lente.push_back(collega(porta, da.c_str(), 4096));
        manda(lente.back(), "/grande");
    }
    ASSERT_TRUE(finché([&] { return g.grandi == 10; }, prova::entro(1s, 10s)))
        << g.grandi << " of the slow readers' requests reached the handler";
    const auto inizio = orologio::now();
    const auto c = collega(porta);
    manda(c, "/");
    const auto r = leggiTutto(c, prova::entro(1s, 5s));
    EXPECT_TRUE(risposta200(r)) << r.substr(0, 200);
    EXPECT_LT(orologio::now() - inizio, prova::entro(0s, 1s));
}

TEST(ServizioHttp, AHandlerWaitingOnTheDatabaseHoldsUpNoOtherRequest) {
    cancello database;
    const servizioHTTP s("127.0.0.1:0", [&](std::string_view, std::string_view bersaglio) {
        if (bersaglio == "/lento") database.attendi();
        return rispostaHTTP{200, "text/plain", "pronto\n"};
    });
    const apertoAllaFine guardia{database};
    const int porta = portaDi(s);
    std::vector<presa> lenti;
    for (int i = 0; i < 2; ++i) {
        lenti.push_back(collega(porta));
        manda(lenti.back(), "/lento");
    }
    ASSERT_TRUE(finché([&] { return database.inAttesa == 2; }, prova::entro(1s, 10s)));
    const auto c = collega(porta);
    manda(c, "/");
    EXPECT_TRUE(risposta200(leggiTutto(c, prova::entro(1s, 5s))));
    database.apri();
    for (const auto& l : lenti) EXPECT_TRUE(risposta200(leggiTutto(l, prova::entro(1s, 5s))));
}

TEST(ServizioHttp, EveryRequestAndAnswerIsCutAtItsDeadline) {
    gestoreProva g;
    limitiHTTP l;
    l.attesaRichiesta = 200ms;
    l.attesaRisposta = 300ms;
    {
        const servizioHTTP s("127.0.0.1:0", g(), l);
        const int porta = portaDi(s);
        const auto silenziosa = collega(porta);
        const auto mezzaTesta = collega(porta);
        ASSERT_EQ(::send(mezzaTesta.fd(), "GET / HTTP/1.1\r\nHo", 19, MSG_NOSIGNAL), 19);
        EXPECT_TRUE(chiusaEntro(silenziosa, prova::entro(200ms, 2s)));
        EXPECT_TRUE(chiusaEntro(mezzaTesta, prova::entro(200ms, 2s)));
    }
    // One place only, held by a 10 MB answer nobody reads: it comes free at the answer's
    // deadline, and what the reader then finds ends well short of the whole.
    l.connessioni = 1;
    const servizioHTTP s("127.0.0.1:0", g(), l);
    const int porta = portaDi(s);
    const auto lenta = collega(porta, "127.0.4.1", 4096);
    manda(lenta, "/grande");
    ASSERT_TRUE(finché([&] { return g.grandi == 1; }, prova::entro(1s, 10s)));
    EXPECT_TRUE(finché(
        [&] {
            const auto c = collega(porta, "127.0.4.2");
            manda(c, "/");
            return risposta200(leggiTutto(c, 1s));
        },
        prova::entro(300ms, 10s)));
    const auto r = leggiTutto(lenta, prova::entro(1s, 10s));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200"));
    EXPECT_LT(r.size(), std::size_t{10} << 20);
    EXPECT_TRUE(chiusaEntro(lenta, 100ms));
}

TEST(ServizioHttp, CapsTurnAwayConnectionsAtOnceYetSilentOnesMakeWay) {
    gestoreProva g;
    limitiHTTP l;
    l.connessioni = 3;
    l.perIndirizzo = 2;
    const servizioHTTP s("127.0.0.1:0", g(), l);
    const int porta = portaDi(s);
    // Two answers not read hold both places of their address; a third from there is closed
    // unanswered at once, while another address is served.
    std::vector<presa> lente;
    for (int i = 0; i < 2; ++i) {
        lente.push_back(collega(porta, "127.0.3.1", 4096));
        manda(lente.back(), "/grande");
    }
    ASSERT_TRUE(finché([&] { return g.grandi == 2; }, prova::entro(1s, 10s)));
    const auto respinta = collega(porta, "127.0.3.1");
    EXPECT_EQ(leggiTutto(respinta, prova::entro(0s, 2s)), "");
    {
        const auto altra = collega(porta, "127.0.3.2");
        manda(altra, "/");
        EXPECT_TRUE(risposta200(leggiTutto(altra, prova::entro(1s, 5s))));
    }
    // The last place held by a peer that says nothing: a newcomer takes it.
    const auto silenziosa = collega(porta, "127.0.3.3");
    const auto nuova = collega(porta, "127.0.3.4");
    manda(nuova, "/");
    EXPECT_TRUE(risposta200(leggiTutto(nuova, prova::entro(1s, 5s))));
    EXPECT_TRUE(chiusaEntro(silenziosa, prova::entro(0s, 2s)));
}

TEST(ServizioHttp, AForeignHostNameIsMisdirectedAndNeverReachesTheHandler) {
    gestoreProva g;
    limitiHTTP l;
    l.nomi = {"watch.lan"};
    const servizioHTTP s("127.0.0.1:0", g(), l);
    const int porta = portaDi(s);
    for (const char* ospite : {"attacker.example", "localhost.attacker.example:80"}) {
        const auto c = collega(porta);
        manda(c, "/", ospite);
        const auto r = leggiTutto(c, prova::entro(1s, 5s));
        EXPECT_TRUE(r.starts_with("HTTP/1.1 421")) << ospite << ": " << r;
    }
    EXPECT_EQ(g.chiamate, 0);
    for (const char* ospite : {"watch.lan:8090", "127.0.0.1"}) {
        const auto c = collega(porta);
        manda(c, "/", ospite);
        EXPECT_TRUE(risposta200(leggiTutto(c, prova::entro(1s, 5s)))) << ospite;
    }
}

TEST(ServizioHttp, NoDescriptorOfTheServiceSurvivesAnExec) {
    const auto aperti = [] {
        std::vector<int> o;
        for (const auto& f : std::filesystem::directory_iterator("/proc/self/fd")) {
            o.push_back(std::stoi(f.path().filename().string()));
        }
        return o;
    };
    const auto prima = aperti();
    cancello gestore;
    const servizioHTTP s("127.0.0.1:0", [&](std::string_view, std::string_view) {
        gestore.attendi();
        return rispostaHTTP{};
    });
    const apertoAllaFine guardia{gestore};
    // The listener and an accepted connection, both open while the handler runs.
    const auto c = collega(portaDi(s));
    manda(c, "/");
    ASSERT_TRUE(finché([&] { return gestore.inAttesa == 1; }, prova::entro(1s, 10s)));
    for (const int fd : aperti()) {
        if (std::ranges::find(prima, fd) != prima.end()) continue;
        const int segni = ::fcntl(fd, F_GETFD);
        if (segni < 0) continue;  // the directory listing's own
        EXPECT_TRUE(segni & FD_CLOEXEC)
            << fd << " -> " << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
