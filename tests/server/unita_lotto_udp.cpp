#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "protocollo/orologio.hpp"
#include "server/collegamenti/lotto_udp.hpp"

namespace {
using zorarezo::server::letturaLotto;

struct descrittore {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~descrittore() { ::close(fd); }
};

int porta(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
        return -1;
    }
    return ntohs(a.sin_port);
}

// Datagrams from two senders, read in batches or one a call (the path taken when the
// kernel refuses the batched call): each keeps its own bytes, length, source and arrival
// time, in the order the kernel queued them, the largest a datagram can be included.
TEST(LetturaLotto, EachDatagramKeepsItsBytesSourceAndArrival) {
    for (const bool singolo : {false, true}) {
        descrittore lettore, a, b;
        const int portaLettore = porta(lettore.fd);
        const int portaA = porta(a.fd), portaB = porta(b.fd);
        ASSERT_GT(portaLettore, 0);
        letturaLotto::marcaArrivi(lettore.fd);
        sockaddr_in verso{};
        verso.sin_family = AF_INET;
        verso.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        verso.sin_port = htons(static_cast<std::uint16_t>(portaLettore));
        struct invio {
            int fd;
            int porta;
            std::size_t lunghezza;
        };
        const std::vector<invio> inviati = {{a.fd, portaA, 40},   {b.fd, portaB, 1400},
                                            {a.fd, portaA, 0},    {b.fd, portaB, 65507},
                                            {a.fd, portaA, 1400}, {a.fd, portaA, 1400}};
        const auto prima = protocollo::unixNs();
        for (std::size_t i = 0; i < inviati.size(); ++i) {
            const std::vector<std::uint8_t> dato(inviati[i].lunghezza,
                                                 static_cast<std::uint8_t>(i + 1));
            ASSERT_EQ(::sendto(inviati[i].fd, dato.data(), dato.size(), 0,
                               reinterpret_cast<const sockaddr*>(&verso), sizeof verso),
                      static_cast<ssize_t>(dato.size()));
        }
        letturaLotto lotto(4, 65536, singolo);
        std::size_t letti = 0;
        int chiamate = 0;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (letti < inviati.size() && std::chrono::steady_clock::now() < limite) {
            pollfd p{lettore.fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            const int n = lotto.leggi(lettore.fd);
            if (n < 0) continue;
            ++chiamate;
            EXPECT_LE(n, singolo ? 1 : 4);
            for (int i = 0; i < n; ++i, ++letti) {
                const auto k = static_cast<std::size_t>(i);
                ASSERT_LT(letti, inviati.size());
                const auto& atteso = inviati[letti];
                const auto dati = lotto.dati(k);
                EXPECT_EQ(dati.size(), atteso.lunghezza) << letti;
                if (!dati.empty()) {
                    EXPECT_EQ(dati.front(), letti + 1) << letti;
                    EXPECT_EQ(dati.back(), letti + 1) << letti;
                }
                EXPECT_EQ(lotto.da(k).port(), atteso.porta) << letti;
                EXPECT_TRUE(lotto.da(k).address().is_loopback()) << letti;
                // Within the test's span, not in order: the kernel turns its stamping on a
                // moment after the socket asks for it, and a datagram that arrived before
                // then is stamped when it is read, later than one that came after it.
                EXPECT_GE(lotto.arrivoNs(k), prima) << letti;
                EXPECT_LE(lotto.arrivoNs(k), protocollo::unixNs()) << letti;
            }
        }
        EXPECT_EQ(letti, inviati.size()) << singolo;
        if (singolo) {
            EXPECT_EQ(chiamate, static_cast<int>(inviati.size()));
        }
    }
}

}  // namespace
