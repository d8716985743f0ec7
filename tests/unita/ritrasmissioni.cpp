#include "zorarezo/canale/ritrasmissioni.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "zorarezo/carico/conto_ritrasmissioni.hpp"

#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
using namespace zorarezo;
using std::nullopt;

// A probe is lost to a resend only when both ends of its exchange were read and the count
// grew; anything unknown keeps today's verdict, so a system that cannot tell drops nothing.
TEST(Ritrasmissioni, DecisioneDaiContatori) {
    const struct {
        std::optional<std::uint32_t> prima, dopo;
        bool ritrasmessa;
    } casi[] = {
        {0, 0, false},
        {7, 7, false},
        {0, 1, true},
        {7, 9, true},
        {0, 0xFFFFFFFF, true},
        {9, 7, false},  // went down: another connection's counter
        {nullopt, 1, false},
        {3, nullopt, false},
        {nullopt, nullopt, false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(rete::ritrasmessa(c.prima, c.dopo), c.ritrasmessa)
            << c.prima.value_or(-1) << " -> " << c.dopo.value_or(-1);
    }
}

// Counters and local ports the test sets, as the kernel would report them.
struct sistemaFinto {
    std::map<rete::maniglia, std::uint32_t> contatori;
    std::map<rete::maniglia, std::uint16_t> porte;
    contoRitrasmissioni conto() {
        return contoRitrasmissioni(
            [this](rete::maniglia m) -> std::optional<std::uint32_t> {
                const auto i = contatori.find(m);
                if (i == contatori.end()) return nullopt;
                return i->second;
            },
            [this](rete::maniglia m) -> std::optional<std::uint16_t> {
                const auto i = porte.find(m);
                if (i == porte.end()) return nullopt;
                return i->second;
            });
    }
};

// A kept-alive connection carries one probe after another: each probe is judged only on
// what was resent since the previous one ended, so one loss marks one probe, not every
// probe that follows it on that connection.
TEST(Ritrasmissioni, ConnessioneTenutaContaDallaSondaPrima) {
    sistemaFinto s;
    auto conto = s.conto();
    conto.aperta(5);
    s.contatori[5] = 0;
    const auto uno = conto.sonda(5, 41000);
    EXPECT_FALSE(rete::ritrasmessa(uno.prima, uno.dopo));
    s.contatori[5] = 2;
    const auto due = conto.sonda(5, 41000);
    EXPECT_EQ(due.prima, 0u);
    EXPECT_EQ(due.dopo, 2u);
    EXPECT_TRUE(rete::ritrasmessa(due.prima, due.dopo));
    const auto tre = conto.sonda(5, 41000);
    EXPECT_FALSE(rete::ritrasmessa(tre.prima, tre.dopo));
}

// A connection opened for one probe is closed before the probe's end is read: its count is
// taken at the close and found by the local port libcurl still reports, once. A descriptor
// number reused by a new socket starts from nothing resent, whatever the old one had.
TEST(Ritrasmissioni, ConnessioneChiusaTrovataPerPorta) {
    sistemaFinto s;
    auto conto = s.conto();
    conto.aperta(7);
    s.contatori[7] = 1;  // a resent SYN or handshake segment counts for that probe
    s.porte[7] = 42000;
    conto.chiusa(7);
    EXPECT_EQ(conto.sonda(rete::nessuna, 41999).dopo, nullopt) << "another port";
    const auto c = conto.sonda(rete::nessuna, 42000);
    EXPECT_TRUE(rete::ritrasmessa(c.prima, c.dopo));
    EXPECT_EQ(conto.sonda(rete::nessuna, 42000).dopo, nullopt) << "claimed twice";

    conto.aperta(7);
    s.contatori[7] = 0;
    const auto nuova = conto.sonda(7, 42001);
    EXPECT_EQ(nuova.prima, 0u);
    EXPECT_FALSE(rete::ritrasmessa(nuova.prima, nuova.dopo));

    // A close no probe claims (a probe abandoned at a stop) is forgotten.
    s.porte[7] = 42001;
    s.contatori[7] = 4;
    conto.chiusa(7);
    conto.dimenticaChiuse();
    EXPECT_EQ(conto.sonda(rete::nessuna, 42001).dopo, nullopt);
}

// A socket libcurl did not make through the callbacks, or a system that does not report
// counters, leaves the probe's verdict as it was.
TEST(Ritrasmissioni, IgnotoNonDecide) {
    sistemaFinto s;
    auto conto = s.conto();
    EXPECT_EQ(conto.sonda(9, 43000).prima, nullopt) << "never opened";
    conto.aperta(9);  // no counter readable for 9
    const auto c = conto.sonda(9, 43000);
    EXPECT_FALSE(rete::ritrasmessa(c.prima, c.dopo));
    conto.chiusa(9);  // unreadable at the close too: nothing kept under its port
    EXPECT_EQ(conto.sonda(rete::nessuna, 43000).dopo, nullopt);
}

#if defined(__linux__)
// The real read on a loopback connection: a count (0, nothing is lost on loopback) and the
// port the connection was given, so a kernel or header that changes either shows here.
TEST(Ritrasmissioni, LetturaVeraSuLoopback) {
    const int ascolto = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ascolto, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ASSERT_EQ(::bind(ascolto, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(ascolto, 1), 0);
    ASSERT_EQ(::getsockname(ascolto, reinterpret_cast<sockaddr*>(&a), &l), 0);
    const int cliente = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(cliente, 0);
    ASSERT_EQ(::connect(cliente, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in locale{};
    l = sizeof locale;
    ASSERT_EQ(::getsockname(cliente, reinterpret_cast<sockaddr*>(&locale), &l), 0);

    EXPECT_EQ(rete::leggiRitrasmissioni(cliente), 0u);
    EXPECT_EQ(rete::portaLocale(cliente), ntohs(locale.sin_port));
    EXPECT_EQ(rete::leggiRitrasmissioni(-1), nullopt);
    EXPECT_EQ(rete::portaLocale(-1), nullopt);
    ::close(cliente);
    ::close(ascolto);
}
#endif

}  // namespace
