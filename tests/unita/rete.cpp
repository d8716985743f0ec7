#include "zorarezo/canale/rete.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocollo/orologio.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {
using namespace zorarezo;

// Two UDP sockets on loopback, each connected to the other.
struct coppiaUDP {
    rete::presa a, b;
    int portaB = 0;
};

coppiaUDP apriCoppiaUDP() {
    coppiaUDP c{rete::presa(::socket(AF_INET, SOCK_DGRAM, 0)),
                rete::presa(::socket(AF_INET, SOCK_DGRAM, 0))};
    sockaddr_in indirizzi[2]{};
    rete::presa* prese[2] = {&c.a, &c.b};
    for (int i = 0; i < 2; ++i) {
        indirizzi[i].sin_family = AF_INET;
        indirizzi[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof indirizzi[i];
        auto* generico = reinterpret_cast<sockaddr*>(&indirizzi[i]);
        if (::bind(prese[i]->fd(), generico, sizeof indirizzi[i]) != 0 ||
            ::getsockname(prese[i]->fd(), generico, &l) != 0) {
            return {};
        }
    }
    for (int i = 0; i < 2; ++i) {
        const auto* altro = reinterpret_cast<const sockaddr*>(&indirizzi[1 - i]);
        if (::connect(prese[i]->fd(), altro, sizeof indirizzi[1 - i]) != 0) return {};
    }
    c.portaB = ntohs(indirizzi[1].sin_port);
    return c;
}

TEST(Rete, SplitAndJoinAddresses) {
    EXPECT_EQ(rete::dividi("127.0.0.1:8081")->ospite, "127.0.0.1");
    EXPECT_EQ(rete::dividi("[::1]:8081")->ospite, "::1");
    EXPECT_EQ(rete::dividi("[::1]:8081")->porta, "8081");
    EXPECT_FALSE(rete::dividi("host"));
    EXPECT_FALSE(rete::dividi("[::1]"));
    EXPECT_EQ(rete::unisci("::1", 8081), "[::1]:8081");
    EXPECT_EQ(rete::unisci("h", 70000), "h:70000");
}

TEST(Rete, PortsOutsideTheRangeNeverConnect) {
    const auto scadenza = orologio::now() + std::chrono::seconds(2);
    for (const char* a : {"127.0.0.1:70000", "127.0.0.1:http", "127.0.0.1:", "127.0.0.1:-1"}) {
        const auto c = rete::connettiTCP(a, scadenza);
        EXPECT_FALSE(c.sock.valida()) << a;
        EXPECT_FALSE(c.errore.empty()) << a;
    }
}

// A passed deadline fails the read although datagrams are waiting: a flood of replies
// that are not the awaited one must not keep a reader going.
TEST(Rete, DatagramReadHonoursAPassedDeadline) {
    auto [a, b, portaB] = apriCoppiaUDP();
    ASSERT_TRUE(a.valida() && b.valida());
    const std::vector<std::uint8_t> dato(40, 7);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rete::scriviDatagramma(b, dato).errore.empty());
    std::vector<std::uint8_t> buffer(1400);
    const auto ora = rete::leggiDatagramma(a, buffer, orologio::now() + std::chrono::seconds(1));
    EXPECT_EQ(ora.byte, 40);
    const auto tardi = rete::leggiDatagramma(a, buffer, orologio::now());
    EXPECT_EQ(tardi.byte, 0);
    EXPECT_EQ(tardi.errore, "read: i/o timeout");
}

// A TCP socket listening on loopback, and its port; an invalid socket when that fails.
std::pair<rete::presa, std::string> ascoltoLocale() {
    rete::presa ascolto(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in indirizzo{};
    indirizzo.sin_family = AF_INET;
    indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof indirizzo;
    auto* generico = reinterpret_cast<sockaddr*>(&indirizzo);
    if (::bind(ascolto.fd(), generico, sizeof indirizzo) != 0 ||
        ::getsockname(ascolto.fd(), generico, &l) != 0 || ::listen(ascolto.fd(), 4) != 0) {
        return {};
    }
    return {std::move(ascolto), std::to_string(ntohs(indirizzo.sin_port))};
}

// Bytes nobody reads are counted exactly, across many calls, up to the peer's close; on
// Linux the kernel drops them and the fallback's buffer is never written.
TEST(Rete, DiscardedBytesAreCountedExactlyUpToTheEnd) {
    const auto [ascolto, porta] = ascoltoLocale();
    ASSERT_TRUE(ascolto.valida());
    const auto limite = orologio::now() + std::chrono::seconds(20);
    auto c = rete::connettiTCP("127.0.0.1:" + porta, limite);
    ASSERT_TRUE(c.sock.valida()) << c.errore;
    rete::presa lettore(::accept(ascolto.fd(), nullptr, nullptr));
    ASSERT_TRUE(lettore.valida());

    constexpr std::int64_t totale = (3 << 20) + 17;
    std::jthread scrittore([&] {
        const std::vector<std::uint8_t> pezzo(100'000, 1);
        std::int64_t scritti = 0;
        while (scritti < totale) {
            const auto n = std::min<std::int64_t>(totale - scritti, 100'000);
            const auto e = rete::scriviTutto(
                c.sock, std::span(pezzo).first(static_cast<std::size_t>(n)), limite);
            if (!e.errore.empty()) break;
            scritti += e.byte;
        }
        c.sock.chiudi();
    });
    std::vector<std::uint8_t> riserva(4096, 9);
    std::int64_t scartati = 0;
    for (;;) {
        const auto e = rete::scartaQualcosa(lettore, riserva, limite);
        ASSERT_TRUE(e.errore.empty()) << e.errore;
        scartati += e.byte;
        if (e.fine) break;
    }
    EXPECT_EQ(scartati, totale);
#if defined(__linux__)
    EXPECT_EQ(std::count(riserva.begin(), riserva.end(), 9), 4096);
#endif
}

// Datagrams read together keep their own lengths, a cut one included, and on Linux each
// its own arrival time, in order, between its sending and its reading.
TEST(Rete, ABatchOfDatagramsKeepsEachOnesLengthAndArrival) {
    auto [a, b, portaB] = apriCoppiaUDP();
    ASSERT_TRUE(a.valida() && b.valida());
    rete::marcaArrivi(a);
    const std::vector<std::size_t> lunghezze = {40, 1400, 0, 3000, 7};
    [[maybe_unused]] const auto prima = protocollo::unixNs();
    for (const auto l : lunghezze) {
        const std::vector<std::uint8_t> dato(l, 7);
        ASSERT_TRUE(rete::scriviDatagramma(b, dato).errore.empty());
    }
    constexpr std::size_t posto = 2048;
    std::vector<std::uint8_t> buffer(8 * posto);
    std::vector<rete::arrivo> arrivi(8);
    std::vector<rete::arrivo> letti;
    const auto scadenza = orologio::now() + std::chrono::seconds(5);
    while (letti.size() < lunghezze.size()) {
        const auto e = rete::leggiDatagrammi(a, buffer, posto, arrivi, scadenza);
        ASSERT_TRUE(e.errore.empty()) << e.errore;
        letti.insert(letti.end(), arrivi.begin(),
                     arrivi.begin() + static_cast<std::ptrdiff_t>(e.quanti));
    }
    [[maybe_unused]] const auto dopo = protocollo::unixNs();
    ASSERT_EQ(letti.size(), lunghezze.size());
    for (std::size_t i = 0; i < letti.size(); ++i) {
#if defined(_WIN32)
        EXPECT_EQ(letti[i].lunghezza, std::min(lunghezze[i], posto)) << i;
#else
        EXPECT_EQ(letti[i].lunghezza, lunghezze[i]) << i;
        EXPECT_GE(letti[i].istanteNs, prima) << i;
        EXPECT_LE(letti[i].istanteNs, dopo) << i;
        if (i > 0) {
            EXPECT_GE(letti[i].istanteNs, letti[i - 1].istanteNs) << i;
        }
#endif
    }
}

// Whichever way a group leaves, one large send the kernel cuts, one call for many or one
// call each, the peer reads the same datagrams, each whole and in order. A way the system
// refuses sends nothing, and the caller goes one way down.
TEST(Rete, EveryWayOfSendingAGroupDeliversTheSameDatagrams) {
    using protocollo::Modo;
    for (const auto modo : {Modo::Segmenti, Modo::Lotto, Modo::Singolo}) {
        auto [a, b, portaB] = apriCoppiaUDP();
        ASSERT_TRUE(a.valida() && b.valida());
        // Few enough to fit the receive buffer of a socket left at the system's default.
        constexpr std::size_t l = 1400, n = 60;
        std::vector<std::uint8_t> dati(n * l);
        for (std::size_t i = 0; i < n; ++i) {
            std::fill_n(dati.begin() + static_cast<std::ptrdiff_t>(i * l), l,
                        static_cast<std::uint8_t>(i + 1));
        }
        std::size_t inviati = 0;
        bool rifiutato = false;
        while (inviati < n && !rifiutato) {
            const auto p = rete::scriviDatagrammi(b, std::span(dati).subspan(inviati * l), l, modo);
            rifiutato = p.Motivo == protocollo::Intoppo::Rifiutato;
            if (rifiutato) break;
            ASSERT_EQ(p.Motivo, protocollo::Intoppo::Nessuno) << p.Codice;
            ASSERT_GT(p.Presi, 0U);
            inviati += p.Presi;
        }
        if (rifiutato) {
            EXPECT_NE(modo, Modo::Singolo);
            EXPECT_EQ(inviati, 0U);
            continue;
        }
        std::vector<std::uint8_t> buffer(16 * 2048);
        std::vector<rete::arrivo> arrivi(16);
        std::size_t letti = 0;
        const auto scadenza = orologio::now() + std::chrono::seconds(5);
        while (letti < n) {
            const auto e = rete::leggiDatagrammi(a, buffer, 2048, arrivi, scadenza);
            ASSERT_TRUE(e.errore.empty()) << e.errore << " after " << letti;
            for (std::size_t i = 0; i < e.quanti; ++i, ++letti) {
                ASSERT_EQ(arrivi[i].lunghezza, l) << letti;
                EXPECT_EQ(buffer[i * 2048], letti + 1) << letti;
                EXPECT_EQ(buffer[i * 2048 + l - 1], letti + 1) << letti;
            }
        }
    }
}

#if defined(_WIN32)
// Windows answers a datagram sent to a closed port by failing a later read on the socket;
// on a test stream that is one datagram lost, and reads go on until their deadline.
TEST(Rete, ARefusedDatagramIsALossNotAReadError) {
    auto coppia = apriCoppiaUDP();
    ASSERT_TRUE(coppia.b.valida());
    coppia.b.chiudi();
    const auto c = rete::connettiUDP("127.0.0.1:" + std::to_string(coppia.portaB),
                                     orologio::now() + std::chrono::seconds(2));
    ASSERT_TRUE(c.sock.valida()) << c.errore;
    const std::vector<std::uint8_t> dato(40, 7);
    std::vector<std::uint8_t> buffer(1400);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rete::scriviDatagramma(c.sock, dato).errore.empty());
        const auto letto =
            rete::leggiDatagramma(c.sock, buffer, orologio::now() + std::chrono::milliseconds(150));
        EXPECT_EQ(letto.errore, "read: i/o timeout");
        EXPECT_EQ(letto.byte, 0);
    }
}
#endif

}  // namespace

// Only address literals: a name would need a lookup, and -source takes none.
// Once a fleet list chose the server, the raw channel's connects are held to the list's
// rules on each address as resolved: 0.0.0.0 reaches this machine on Linux, yet no list may
// lead there, nor to a link-local address; a run without a list connects as before.
TEST(Rete, ConnectsHeldToTheFleetsRules) {
    const auto [ascolto, porta] = ascoltoLocale();
    ASSERT_TRUE(ascolto.valida());
    accesso daFile;
    daFile.daFlotta = true;
    const auto limite = orologio::now() + std::chrono::seconds(5);
    const auto zero = rete::connettiTCP("0.0.0.0:" + porta, limite, daFile);
    EXPECT_FALSE(zero.sock.valida());
    EXPECT_EQ(zero.errore, "dial tcp 0.0.0.0:" + porta +
                               ": 0.0.0.0 is not a host's address, which no server list may name");
    const auto udp = rete::connettiUDP("169.254.169.254:9", limite, daFile);
    EXPECT_FALSE(udp.sock.valida());
    EXPECT_EQ(udp.errore,
              "dial udp 169.254.169.254:9: 169.254.169.254 is a link-local address, "
              "which no server list may name");
    // A list from a file may name this machine.
    EXPECT_TRUE(rete::connettiTCP("127.0.0.1:" + porta, limite, daFile).sock.valida());
#if defined(__linux__)
    EXPECT_TRUE(rete::connettiTCP("0.0.0.0:" + porta, limite, {}).sock.valida());
#endif
}

TEST(Rete, FamilyOfAnAddressLiteral) {
    const std::vector<std::pair<std::string_view, std::optional<int>>> casi = {
        {"127.0.0.2", 4},     {"::1", 6},   {"2001:db8::7", 6}, {"0.0.0.0", 4},
        {"localhost", {}},    {"", {}},     {"[::1]", {}},      {"1.2.3.4.5", {}},
        {"127.0.0.1:80", {}}, {"::1 ", {}}, {"example.net", {}}};
    for (const auto& [testo, attesa] : casi) {
        EXPECT_EQ(zorarezo::rete::famigliaIP(testo), attesa) << testo;
    }
}
