// A peer that stops reading a download is given up on with a reset: the kernel drops what
// it still queued for it instead of holding the socket in FIN-WAIT-1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <string>
#include <thread>

#include "../lentezza.hpp"
#include "prese_tcp.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

// Waits until the server resets the connection; false when it has not by `fine`. The
// socket is never read: an orderly close would stay invisible behind the unread bytes.
bool resettata(const descrittore& s, orologio::time_point fine) {
    for (;;) {
        pollfd p{s.fd(), 0, 0};
        const auto resto =
            std::chrono::duration_cast<std::chrono::milliseconds>(fine - orologio::now());
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(resto.count(), 0)));
        if (n > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
            return true;
        }
        if (orologio::now() >= fine) {
            return false;
        }
    }
}

struct modo {
    const char* nome;
    std::vector<std::string> opzioni;
    std::chrono::milliseconds resa;  // when the server gives up on a reader that never reads
};

void PrintTo(const modo& m, std::ostream* os) {
    *os << m.nome;
}

class Congedo : public ::testing::TestWithParam<modo> {};

// Raw and HTTP downloads whose readers hold their sockets open and never read: once the
// server gives up on them they are reset, and none of the server's sockets is left in
// FIN-WAIT-1 with a queue nobody takes.
TEST_P(Congedo, UnreadDownloadsAreResetNotLeftInFinWait1) {
    serverAvviato server(GetParam().opzioni);
    std::vector<descrittore> sordi;
    const auto inizio = orologio::now();
    for (int i = 0; i < 2; ++i) {
        sordi.push_back(connettiTCP(server.grezzo, 5s));
        ASSERT_TRUE(inviaTutto(sordi.back(), protocollo::Intestazione(protocollo::Giu, 20s)));
    }
    for (const char* bersaglio : {"/retemetro/down", "/retemetro/down?bytes=100000000000"}) {
        sordi.push_back(connettiTCP(server.http, 5s));
        const std::string richiesta =
            std::string("GET ") + bersaglio + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(inviaTutto(
            sordi.back(),
            std::span(reinterpret_cast<const std::uint8_t*>(richiesta.data()), richiesta.size())));
    }
    const auto fine = inizio + prova::entro(GetParam().resa, 2000ms);
    for (std::size_t i = 0; i < sordi.size(); ++i) {
        EXPECT_TRUE(resettata(sordi[i], fine)) << "download " << i << " not reset";
    }
    EXPECT_EQ(preseInStato({server.http, server.grezzo}, "04"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Resa, Congedo,
    ::testing::Values(
        // Nothing moves for the idle limit, long before the duration cap; an HTTP
        // download waits for its cap plus the idle limit.
        modo{"idle", {"--idle-timeout", "0.5", "--max-duration", "2"}, 2500ms},
        // The duration cap ends the downloads first; the reader still takes nothing.
        modo{"duration",
             {"--idle-timeout", "1", "--max-duration", "0.5", "--grace", "0.2"},
             1500ms}),
    [](const auto& info) { return std::string(info.param.nome); });

// A reader that takes its download whole still sees an orderly end, not a reset.
TEST(CongedoOrdinato, AReaderThatReadsGetsTheWholeStreamAndAClose) {
    serverAvviato server({"--idle-timeout", "0.5", "--max-duration", "1", "--grace", "0.2"});
    const auto s = connettiTCP(server.grezzo, 5s);
    ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, 800ms)));
    // A pause longer than the idle limit at first: the queued bytes it then reads still
    // count as movement.
    std::this_thread::sleep_for(300ms);
    const auto r = leggiFinoAllaFine(s);
    EXPECT_EQ(r.fine, fineLettura::chiusura);
    EXPECT_GT(r.quanti, 1'000'000u);
}

// A peer that has its download whole but keeps the connection open, sending a byte now
// and then, is let go at the idle limit after the end: its bytes do not keep the place.
TEST(CongedoOrdinato, APeerThatKeepsSendingAfterTheEndIsLetGo) {
    serverAvviato server({"--idle-timeout", "0.5", "--max-duration", "0.5", "--grace", "0.2"});
    const auto s = connettiTCP(server.grezzo, 5s);
    ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, 500ms)));
    const auto inizio = orologio::now();
    ASSERT_EQ(leggiFinoAllaFine(s).fine, fineLettura::chiusura);
    const std::array<std::uint8_t, 1> byte{0};
    const auto limite = inizio + prova::entro(1200ms, 2000ms);
    bool lasciato = false;
    while (!lasciato && orologio::now() < limite) {
        lasciato = !inviaTutto(s, byte);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(lasciato) << "the server still takes bytes long after the download ended";
}

}  // namespace
