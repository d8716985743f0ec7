#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "curl.hpp"
#include "processo.hpp"
#include "rete.hpp"
#include "udp_aiuti.hpp"

namespace {

using namespace prova;

// Opens a raw upload that stays open for a while; false when the server turned it away.
bool occupa(int porta, const std::string& da, std::vector<descrittore>& tenuti) {
    auto s = connettiTCP(porta, 500ms, da);
    if (!s.valido() || !inviaTutto(s, protocollo::Intestazione(protocollo::Su, 30s))) {
        return false;
    }
    // A refused connection is closed by the server: the read sees the end at once.
    const auto r = leggiFinoAllaFine(s);
    if (r.fine != fineLettura::scadenza) {
        return false;
    }
    tenuti.push_back(std::move(s));
    return true;
}

TEST(Abusi, SessionCapsPerAddressAndOverallAcrossListeners) {
    serverAvviato server({"--max-sessions", "3", "--max-per-address", "2"});
    std::vector<descrittore> tenuti;
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.1", tenuti));
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.1", tenuti));
    EXPECT_FALSE(occupa(server.grezzo, "127.0.0.1", tenuti)) << "third from one address";
    // HTTP counts against the same caps.
    EXPECT_NE(curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"}).stato,
              0);
    EXPECT_TRUE(occupa(server.grezzo, "127.0.0.2", tenuti)) << "another address still fits";
    EXPECT_FALSE(occupa(server.grezzo, "127.0.0.3", tenuti)) << "fourth overall";

    tenuti.erase(tenuti.begin());  // a place comes free once a session ends
    std::this_thread::sleep_for(200ms);
    const auto r = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"});
    EXPECT_EQ(r.stato, 0);
}

TEST(Abusi, GarbageLeavesTheServerServingOthers) {
    serverAvviato server({"--max-udp-senders", "50", "--idle-timeout", "1"});
    std::mt19937 caso(12345);
    const auto byte = [&] { return static_cast<std::uint8_t>(caso()); };

    // Datagrams: random bytes, truncated packets, valid packets of unknown types, uploads
    // from far more senders than the table keeps, download requests without a handshake.
    std::vector<descrittore> prese;
    for (int i = 0; i < 200; ++i) {
        prese.push_back(apriUDP());
    }
    for (int i = 0; i < 4000; ++i) {
        std::vector<std::uint8_t> d(caso() % 1501);
        std::generate(d.begin(), d.end(), byte);
        protocollo::Pacchetto p;
        p.Tipo = static_cast<std::uint8_t>(i % 4 == 0 ? protocollo::TipoSu : byte());
        p.Sequenza = caso();
        p.Istante = static_cast<std::int64_t>(caso());
        if (i % 2 == 0 && d.size() >= protocollo::LunghezzaPacchetto) {
            p.Scrivi(d);
        }
        inviaUDP(prese[i % prese.size()], server.grezzo, d);
    }
    inviaUDP(prese[0], server.grezzo, richiestaGiu(1'000'000'000, 1000ms));
    EXPECT_FALSE(riceviUDP(prese[0], 300ms).has_value());

    // Raw TCP: junk headers. HTTP: junk request lines, a header that never ends, an
    // oversized one.
    for (int i = 0; i < 20; ++i) {
        const auto s = connettiTCP(server.grezzo, 1s);
        std::vector<std::uint8_t> h(16);
        std::generate(h.begin(), h.end(), byte);
        inviaTutto(s, h);
    }
    const std::vector<std::string> richieste = {
        "\x01\x02garbage\r\n\r\n",
        "GET /retemetro/ping HTTP/9.9\r\n\r\n",
        "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
        "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') +
            "\r\n\r\n",
    };
    for (const auto& testo : richieste) {
        const auto s = connettiTCP(server.http, 2s);
        inviaTutto(s, std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
        const auto r = leggiFinoAllaFine(s, 64);
        const std::string inizio(r.inizio.begin(), r.inizio.end());
        EXPECT_TRUE(inizio.starts_with("HTTP/1.1 4")) << testo.substr(0, 40) << " -> " << inizio;
        EXPECT_EQ(r.fine, fineLettura::chiusura);
    }
    const auto lenta = connettiTCP(server.http, 3s);
    inviaTutto(lenta, std::vector<std::uint8_t>{'G', 'E', 'T', ' '});
    EXPECT_EQ(leggiFinoAllaFine(lenta).fine, fineLettura::chiusura) << "slow header kept open";

    // Everything still works for a well-behaved client.
    ASSERT_TRUE(server.vivo());
    const auto eco = apriUDP();
    protocollo::Pacchetto ping;
    ping.Tipo = protocollo::TipoPing;
    ping.Sequenza = 3;
    inviaUDP(eco, server.grezzo, datagramma(ping));
    const auto risposta = riceviUDP(eco, 1s);
    ASSERT_TRUE(risposta.has_value());
    EXPECT_EQ(protocollo::Leggi(*risposta)->Sequenza, 3u);

    const auto info = curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/info"});
    ASSERT_EQ(info.stato, 0);
    EXPECT_EQ(nlohmann::json::parse(info.uscita).at("porta_grezza"), server.grezzo);

    const auto s = connettiTCP(server.grezzo);
    ASSERT_TRUE(inviaTutto(s, protocollo::Intestazione(protocollo::Giu, 300ms)));
    EXPECT_GT(leggiFinoAllaFine(s).quanti, 0u);
}

}  // namespace
