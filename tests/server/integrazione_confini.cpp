// Every part of an HTTP request has a bound, and a body's framing is never guessed at.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "../lentezza.hpp"
#include "processo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

std::span<const std::uint8_t> byte(std::string_view t) {
    return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// Resident memory of a process, in KiB, from /proc.
long memoriaResidente(pid_t pid) {
    std::ifstream stato("/proc/" + std::to_string(pid) + "/status");
    for (std::string riga; std::getline(stato, riga);) {
        if (riga.starts_with("VmRSS:")) {
            return std::stol(riga.substr(6));
        }
    }
    return -1;
}

// Sends `quanto` bytes of `riempitivo` after `testa`, until the peer stops taking them;
// how many went out. Sends are bounded in time, so a peer that stops reading without
// closing ends the loop too.
std::size_t inondaFinoAlRifiuto(const descrittore& s, std::string_view testa, char riempitivo,
                                std::size_t quanto) {
    const timeval limite{2, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
    if (!inviaTutto(s, byte(testa))) {
        return 0;
    }
    const std::string pezzo(64 * 1024, riempitivo);
    std::size_t inviati = 0;
    while (inviati < quanto && inviaTutto(s, byte(pezzo))) {
        inviati += pezzo.size();
    }
    return inviati;
}

std::string risposte(const descrittore& s) {
    const auto r = leggiFinoAllaFine(s, 1 << 16);
    return {r.inizio.begin(), r.inizio.end()};
}

int quante(std::string_view testo, std::string_view cosa) {
    int n = 0;
    for (auto i = testo.find(cosa); i != std::string_view::npos; i = testo.find(cosa, i + 1)) {
        ++n;
    }
    return n;
}

// A chunk-size line or a trailer that never ends is cut once it outgrows what a header
// may take: the server answers 400 and closes, and its memory does not follow the flood.
TEST(ConfiniHTTP, EndlessChunkExtensionsAndTrailersAreCut) {
    serverAvviato server({"--idle-timeout", "5"});
    const std::string upload =
        "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct caso {
        const char* nome;
        std::string testa;
        char riempitivo;
    };
    const std::vector<caso> casi = {
        {"chunk extension", upload + "10;estensione=", 'a'},
        {"chunk extension after data", upload + "3\r\nabc\r\n4;e", 'b'},
        {"last-chunk extension", upload + "0;e=", 'c'},
        {"trailer field", upload + "0\r\nX-Coda: ", 'd'},
    };
    constexpr std::size_t Inondazione = 48 << 20;
    const long prima = memoriaResidente(server.pid());
    ASSERT_GT(prima, 0);
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const auto s = connettiTCP(server.http, 3s);
        const std::size_t inviati = inondaFinoAlRifiuto(s, c.testa, c.riempitivo, Inondazione);
        EXPECT_LT(inviati, Inondazione) << "the server took the whole flood";
        const std::string r = risposte(s);
        EXPECT_TRUE(r.starts_with("HTTP/1.1 400")) << r.substr(0, 80);
        const long dopo = memoriaResidente(server.pid());
        EXPECT_LT(dopo - prima, 16 * 1024) << "KiB grown: " << dopo - prima;
    }
    EXPECT_TRUE(server.vivo());
}

// Only `chunked`, alone, frames a body. Any other coding is refused and the connection
// closed, so a request hidden in the body is never answered as a request of its own.
TEST(ConfiniHTTP, TransferCodingsOtherThanChunkedAreRefused) {
    serverAvviato server;
    const std::string nascosta = "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string corpo = "5\r\nhello\r\n0\r\n\r\n" + nascosta;
    struct caso {
        std::string campi;
        std::vector<std::string> stati;  // the status lines, in order
    };
    const std::vector<caso> casi = {
        {"Transfer-Encoding: xchunked\r\n", {"501"}},
        {"Transfer-Encoding: identity\r\n", {"501"}},
        {"Transfer-Encoding: gzip, chunked\r\n", {"501"}},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", {"501"}},
        {"Transfer-Encoding: chunked, identity\r\n", {"400"}},
        {"Transfer-Encoding: chunked, chunked\r\n", {"400"}},
        {"Transfer-Encoding: chunked,\r\n", {"400"}},
        {"Transfer-Encoding: gzip\r\nContent-Length: 15\r\n", {"400"}},
        {"Content-Length: 15\r\nTransfer-Encoding: chunked\r\n", {"400"}},
        // The one accepted framing, in any case and spacing: the next request is real.
        {"Transfer-Encoding:  ChUnKeD \r\n", {"200", "200"}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.campi);
        const auto s = connettiTCP(server.http, 3s);
        ASSERT_TRUE(
            inviaTutto(s, byte("POST /retemetro/up HTTP/1.1\r\nHost: x\r\n" + c.campi + "\r\n")));
        ASSERT_TRUE(inviaTutto(s, byte(corpo)));
        ::shutdown(s.fd(), SHUT_WR);
        const std::string r = risposte(s);
        ASSERT_EQ(quante(r, "HTTP/1.1 "), static_cast<int>(c.stati.size())) << r;
        std::size_t da = 0;
        for (const auto& stato : c.stati) {
            da = r.find("HTTP/1.1 ", da);
            EXPECT_EQ(r.substr(da + 9, 3), stato) << r;
            ++da;
        }
        EXPECT_EQ(r.find("pong") != std::string::npos, c.stati.size() == 2) << r;
    }
}

}  // namespace
