// Places among the sessions are for tests: a kept-alive connection that waits, or a
// transfer that trickles, must not keep a real client out.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"
#include "rete.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

bool invia(const descrittore& s, std::string_view testo) {
    return inviaTutto(s,
                      std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
}

// Reads until `fine` shows up in what came, the peer closes or the read times out.
std::string leggiFino(const descrittore& s, std::string_view fine) {
    std::string letto;
    char pezzo[4096];
    while (letto.find(fine) == std::string::npos) {
        const ssize_t n = ::recv(s.fd(), pezzo, sizeof pezzo, 0);
        if (n <= 0) {
            break;
        }
        letto.append(pezzo, static_cast<std::size_t>(n));
    }
    return letto;
}

constexpr std::string_view Ping = "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\n\r\n";

// A kept-alive connection that has had its answer and now waits.
descrittore inAttesa(int porta, const std::string& da) {
    auto s = connettiTCP(porta, 2s, da);
    EXPECT_TRUE(s.valido() && invia(s, Ping));
    EXPECT_NE(leggiFino(s, "pong\n").find("pong\n"), std::string::npos);
    return s;
}

TEST(Posti, WaitingKeptAliveConnectionsMakeWayForANewcomer) {
    struct caso {
        const char* nome;
        std::vector<std::string> argomenti;
        std::vector<std::string> attesi;
        std::string nuovo;
    };
    const std::vector<caso> casi = {
        {"one client's own cap",
         {"--max-per-address", "2"},
         {"127.0.0.1", "127.0.0.1"},
         "127.0.0.1"},
        {"the overall cap", {"--max-sessions", "2"}, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4"},
    };
    for (const auto& c : casi) {
        auto argomenti = c.argomenti;
        argomenti.insert(argomenti.end(), {"--keepalive-idle", "30", "--idle-timeout", "30"});
        serverAvviato server(argomenti);
        std::vector<descrittore> tenuti;
        for (const auto& da : c.attesi) {
            tenuti.push_back(inAttesa(server.http, da));
        }
        // A connection counts as waiting once the server is back to reading it, a moment
        // after its answer left: a newcomer refused in that moment asks again, as a client
        // would after Retry-After, and must get its place well within the idle limits.
        std::string risposta;
        for (const auto fine = orologio::now() + prova::entro(1s, 2s);;) {
            const auto nuovo = connettiTCP(server.http, 5s, c.nuovo);
            ASSERT_TRUE(invia(nuovo, Ping)) << c.nome;
            risposta = leggiFino(nuovo, "pong\n");
            if (risposta.starts_with("HTTP/1.1 200") || orologio::now() >= fine) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(risposta.starts_with("HTTP/1.1 200")) << c.nome << ": " << risposta;

        // Exactly one waiting connection gave its place up, and was closed for it.
        int chiusi = 0;
        for (const auto& t : tenuti) {
            chiusi += leggiFinoAllaFine(t).fine == fineLettura::chiusura ? 1 : 0;
        }
        EXPECT_EQ(chiusi, 1) << c.nome;
    }
}

TEST(Posti, KeptAliveConnectionIsLetGoAtTheKeepAliveLimit) {
    serverAvviato server({"--keepalive-idle", "1", "--idle-timeout", "30"});
    const auto s = inAttesa(server.http, "127.0.0.1");
    const auto inizio = orologio::now();
    const auto fine = leggiFinoAllaFine(s);  // reads time out after 2 s
    const auto passato = orologio::now() - inizio;
    EXPECT_EQ(fine.fine, fineLettura::chiusura);
    EXPECT_GE(passato, 800ms);
    EXPECT_LE(passato, entro(1s, 1s));
}

// A peer that moves a few bytes now and then is cut once a window passes below the floor,
// and its line says so; the place it held is free again.
TEST(Posti, TransfersBelowTheFloorRateAreCutAndLogged) {
    struct caso {
        const char* tipo;
        bool grezzo;
        std::string inizio;
        bool scrive;  // each step sends a byte; otherwise it reads 64
    };
    const auto testa = [](protocollo::Direzione direzione) {
        const auto h = protocollo::Intestazione(direzione, std::chrono::seconds(30));
        return std::string(h.begin(), h.end());
    };
    const std::vector<caso> casi = {
        {"http-up", false,
         "POST /retemetro/up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", true},
        {"http-down", false, "GET /retemetro/down HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"tcp-up", true, testa(protocollo::Su), true},
        {"tcp-down", true, testa(protocollo::Giu), false},
    };
    for (const auto& c : casi) {
        serverAvviato server({"--min-rate", "8", "--min-rate-window", "1", "--idle-timeout", "30",
                              "--max-duration", "60", "--max-sessions", "1"});
        const auto s = connettiTCP(c.grezzo ? server.grezzo : server.http, 2s);
        ASSERT_TRUE(invia(s, c.inizio)) << c.tipo;
        const auto limite = orologio::now() + entro(2s, 3s);
        bool tagliata = false;
        while (!tagliata && orologio::now() < limite) {
            if (c.scrive) {
                const char uno = 'x';
                ::send(s.fd(), &uno, 1, MSG_NOSIGNAL);
            } else {
                char pezzo[64];
                ::recv(s.fd(), pezzo, sizeof pezzo, MSG_DONTWAIT);
            }
            tagliata = server.attendiTesto(" end=slow", 200ms);
        }
        ASSERT_TRUE(tagliata) << c.tipo << ":\n" << server.errori();
        EXPECT_NE(server.errori().find("kind=" + std::string(c.tipo)), std::string::npos)
            << server.errori();

        bool servito = false;
        for (const auto fino = orologio::now() + entro(0ms, 2s);
             !servito && orologio::now() < fino;) {
            servito =
                curl({"-f", "http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"})
                    .stato == 0;
        }
        EXPECT_TRUE(servito) << c.tipo << ": the place did not come free";
    }
}

// A download whose reader stopped reading is let go at the idle limit with a reset, not
// at the duration cap, and its line says so (end=idle); one that its client closed keeps
// the line it always had, with no end= (in JSON, "client").
TEST(Posti, HttpDownloadNobodyReadsIsResetAtTheIdleLimit) {
    serverAvviato server({"--idle-timeout", "1", "--min-rate", "0", "--max-duration", "60"});
    {
        const auto letta = connettiTCP(server.http, 2s);
        ASSERT_TRUE(invia(letta, "GET /retemetro/down HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(leggiEsatti(letta, 100000).has_value());
    }
    ASSERT_TRUE(server.attendiTesto("kind=http-down", entro(0ms, 2s))) << server.errori();
    EXPECT_EQ(server.errori().find(" end="), std::string::npos) << server.errori();

    const auto s = connettiTCP(server.http, 2s);
    ASSERT_TRUE(invia(s, "GET /retemetro/down HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(server.attendiTesto("kind=http-down", entro(1s, 3s))) << server.errori();
    EXPECT_TRUE(server.attendiTesto(" end=idle", entro(1s, 3s))) << server.errori();
    // A reset, not an orderly end: the peer cannot take more bytes.
    bool rifiutato = false;
    for (const auto fino = orologio::now() + entro(0ms, 2s);
         !rifiutato && orologio::now() < fino;) {
        const char uno = 'x';
        rifiutato = ::send(s.fd(), &uno, 1, MSG_NOSIGNAL) < 0;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(rifiutato);
}

}  // namespace
