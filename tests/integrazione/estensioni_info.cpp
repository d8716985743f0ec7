// Keys of our own server's information that the client acts on: the token it copies into
// the padding of every UDP datagram, and the caps that refuse a test the server would cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "grezzo_finto.hpp"
#include "http_finto.hpp"
#include "processo.hpp"
#include "protocollo/protocollo.hpp"

namespace {

using namespace std::chrono_literals;

// A raw port that echoes probes, answers a download request with a few packets and the end
// of an upload with a count, and an HTTP server whose information announces it.
struct serverUDP {
    prova::portaGrezza raw;
    prova::serverHTTPFinto http;

    explicit serverUDP(const std::string& chiaviExtra) {
        raw = prova::apriPortaGrezza(
            [](prova::flussoFinto&) {},
            [](const std::vector<std::uint8_t>& d, prova::risposte& r) {
                const auto p = protocollo::Leggi(d);
                if (!p) return;
                if (p->Tipo == protocollo::TipoPing) r.invia(d);
                if (p->Tipo == protocollo::TipoGiu) {
                    for (std::uint64_t i = 0; i < 5; ++i) {
                        r.invia(
                            prova::datagramma({protocollo::TipoGiu, i, prova::unixNs(), 0, 0ns}));
                    }
                }
                if (p->Tipo == protocollo::TipoFine) {
                    r.invia(prova::rispostaConto({1, 0, 0, 0, 1400}));
                }
            });
        if (!raw.tcp) return;
        prova::serverCompleto(http, R"({"nodo":"n","tuo_ip":"i","porta_grezza":)" +
                                        std::to_string(raw.tcp->porta()) + chiaviExtra + "}");
    }
};

std::vector<std::string> argomentiUDP(const serverUDP& s) {
    return {"-server", s.http.url(), "-mode", "udp", "-time", "1", "-rate", "1", "-json"};
}

TEST(Gettone, EveryDatagramCarriesTheServersToken) {
    const std::string gettone = "Ab-9_" + std::string(59, 'z');  // the longest there is
    struct caso {
        const char* nome;
        std::string chiavi;
        std::string atteso;  // empty: all-zero padding
    };
    // Values that are no token are the reader's business; one of them shows that they
    // reach no datagram.
    for (const auto& c :
         {caso{"token", R"(,"gettone":")" + gettone + "\"", gettone}, caso{"no token", "", ""},
          caso{"too long", R"(,"gettone":")" + gettone + "z\"", ""}}) {
        SCOPED_TRACE(c.nome);
        serverUDP s(c.chiavi);
        ASSERT_TRUE(s.raw.tcp);
        const auto e = prova::eseguiClient(argomentiUDP(s), 30s);
        ASSERT_EQ(e.stato, 0) << e.err;
        std::vector<std::uint8_t> tipi;
        for (const auto& d : s.raw.udp->ricevuti()) {
            ASSERT_EQ(d.dati.size(), protocollo::LunghezzaDatagramma);
            const auto p = protocollo::Leggi(d.dati);
            ASSERT_TRUE(p);
            tipi.push_back(p->Tipo);
            SCOPED_TRACE(std::string(1, static_cast<char>(p->Tipo)) + std::to_string(p->Sequenza));
            EXPECT_EQ(protocollo::LeggiGettone(d.dati), c.atteso);
            const auto resto = std::span(d.dati).subspan(
                protocollo::PosizioneGettone + (c.atteso.empty() ? 0 : 1 + c.atteso.size()));
            EXPECT_TRUE(std::all_of(resto.begin(), resto.end(), [](auto b) { return b == 0; }))
                << "padding beyond the token is zeros";
        }
        for (const auto t : {protocollo::TipoPing, protocollo::TipoGiu, protocollo::TipoSu,
                             protocollo::TipoFine}) {
            EXPECT_NE(std::find(tipi.begin(), tipi.end(), t), tipi.end())
                << "no '" << static_cast<char>(t) << "' sent";
        }
    }
}

// A cap above -time or, in mode udp, -rate ends the run before the raw port is probed,
// naming the cap and the option's largest value within it; at or below it, or when the
// server announces nothing usable, the run goes on.
TEST(Limiti, TestsBeyondTheServersCapsAreRefused) {
    struct caso {
        std::string chiavi;
        std::vector<std::string> opzioni;
        std::string errore;  // empty: the run succeeds
    };
    const std::vector<caso> casi = {
        {R"(,"durata_massima_s":30)",
         {"-time", "31"},
         "the server allows tests of at most 30 s: use -time 30 or less"},
        {R"(,"durata_massima_s":2.5)",
         {"-time", "3"},
         "the server allows tests of at most 2.5 s: use -time 2 or less"},
        {R"(,"DURATA_MASSIMA_S":2.5)",
         {"-time", "3", "-mode", "http"},
         "the server allows tests of at most 2.5 s: use -time 2 or less"},
        {R"(,"banda_udp_massima_mbit":50)",
         {"-mode", "udp", "-rate", "51"},
         "the server allows UDP rates of at most 50 Mbit/s: use -rate 50 or less"},
        {R"(,"banda_udp_massima_mbit":0.5,"durata_massima_s":60)",
         {"-mode", "udp", "-rate", "1"},
         "the server allows UDP rates of at most 0.5 Mbit/s: use -rate 0 or less"},
        {R"(,"durata_massima_s":30)", {"-time", "30"}, ""},
        {R"(,"durata_massima_s":2.5)", {"-time", "2"}, ""},
        {R"(,"banda_udp_massima_mbit":50)", {"-mode", "udp", "-rate", "50"}, ""},
        {R"(,"banda_udp_massima_mbit":50)", {"-mode", "tcp", "-rate", "500"}, ""},
        {"", {"-time", "100000", "-mode", "udp", "-rate", "100000"}, ""},
        {R"(,"durata_massima_s":"10","banda_udp_massima_mbit":[1])",
         {"-time", "20", "-mode", "udp", "-rate", "20"},
         ""},
        {R"(,"durata_massima_s":-1,"banda_udp_massima_mbit":0)",
         {"-time", "20", "-mode", "udp", "-rate", "20"},
         ""},
        {R"(,"durata_massima_s":null,"banda_udp_massima_mbit":true)",
         {"-time", "20", "-mode", "udp", "-rate", "20"},
         ""},
    };
    for (const auto& c : casi) {
        std::string testo = c.chiavi;
        for (const auto& o : c.opzioni) testo += " " + o;
        SCOPED_TRACE(testo);
        serverUDP s(c.chiavi);
        ASSERT_TRUE(s.raw.tcp);
        // No test runs either way: both directions are left out.
        std::vector<std::string> argomenti = {"-server", s.http.url(), "-download-only",
                                              "-upload-only"};
        argomenti.insert(argomenti.end(), c.opzioni.begin(), c.opzioni.end());
        for (const bool json : {false, true}) {
            if (json) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 30s);
            if (c.errore.empty()) {
                EXPECT_EQ(e.stato, 0) << e.err;
                EXPECT_EQ(e.err, "");
                continue;
            }
            EXPECT_EQ(e.stato, 1);
            EXPECT_EQ(e.err, "\n  error: " + c.errore + "\n\n");
            if (json) {
                EXPECT_EQ(e.out, "");
            }
        }
        if (!c.errore.empty()) {
            EXPECT_TRUE(s.raw.tcp->connessioni().empty()) << "the raw port was probed";
            EXPECT_TRUE(s.raw.udp->ricevuti().empty());
        }
    }
}

}  // namespace
