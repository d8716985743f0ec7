#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "../lentezza.hpp"
#include "processo.hpp"
#include "rete.hpp"
#include "udp_aiuti.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

TEST(UDP, EchoSendsTheProbeBackNeverLarger) {
    serverAvviato server;
    const auto s = apriUDP();
    for (const std::size_t lunghezza : {std::size_t{1400}, std::size_t{40}}) {
        protocollo::Pacchetto p;
        p.Tipo = protocollo::TipoPing;
        p.Sequenza = 7 + lunghezza;
        inviaUDP(s, server.grezzo, datagramma(p, lunghezza));
        const auto risposta = riceviUDP(s, entro(0ms, 1s));
        ASSERT_TRUE(risposta.has_value()) << lunghezza;
        EXPECT_EQ(risposta->size(), lunghezza);
        const auto letto = protocollo::Leggi(*risposta);
        ASSERT_TRUE(letto.has_value());
        EXPECT_EQ(letto->Sequenza, 7 + lunghezza);
    }
}

TEST(UDP, DownloadOnlyWithATokenThenPacedAndNumbered) {
    serverAvviato server;
    const auto s = apriUDP();
    inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 1000ms));
    EXPECT_FALSE(riceviUDP(s, 1s).has_value()) << "sent to an address that never connected";

    const auto gettone = gettoneDi(server.http);
    ASSERT_FALSE(gettone.empty());
    const auto richiesta = richiestaGiu(11'200'000, 1000ms, gettone);  // 1000 datagrams a second
    const auto inizio = orologio::now();
    const auto istanteInizio = unixNs();
    inviaUDP(s, server.grezzo, richiesta);
    const auto arrivi = raccogli(s, 500ms);

    ASSERT_GT(arrivi.size(), 850u);
    EXPECT_LE(arrivi.size(), 1010u);
    for (std::size_t i = 0; i < arrivi.size(); ++i) {
        ASSERT_EQ(arrivi[i].sequenza, i);
        ASSERT_EQ(arrivi[i].lunghezza, protocollo::LunghezzaDatagramma);
    }
    EXPECT_GE(arrivi.front().istante, istanteInizio);
    EXPECT_LE(arrivi.back().istante, unixNs());
    // Spread over the second, not thrown out in one burst: every fifth of the second holds
    // about a fifth of the packets.
    for (int quinto = 0; quinto < 5; ++quinto) {
        const auto da = inizio + quinto * 200ms, a = da + 200ms;
        const auto n = std::count_if(arrivi.begin(), arrivi.end(), [&](const arrivo& x) {
            return x.quando >= da && x.quando < a;
        });
        EXPECT_GT(n, 120) << quinto;
        EXPECT_LT(n, 280) << quinto;
    }
    EXPECT_TRUE(server.attendiTesto("kind=udp-down", entro(0ms, 2s)));
}

// The rule an operator may keep for clients that send no token: a TCP handshake vouches
// for its address's downloads, within the window only. The window is stretched so that a
// slow build still asks within it the first time.
TEST(UDP, HandshakeVouchesOnlyForAWhile) {
    const auto finestra = entro(0ms, 1s);
    char secondi[16];
    std::snprintf(secondi, sizeof secondi, "%.3f", static_cast<double>(finestra.count()) / 1000);
    serverAvviato server({"--tokenless-udp-download", "on", "--handshake-window", secondi});
    const auto s = apriUDP();
    ASSERT_TRUE(strettaDiMano(server.grezzo));
    const auto stretta = orologio::now();
    inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 100ms));
    EXPECT_FALSE(raccogli(s, 500ms).empty()) << "not served within the window";
    // The download has ended and let go of the address's one place.
    ASSERT_TRUE(server.attendiTesto("kind=udp-down", entro(0ms, 2s))) << server.errori();
    // Waiting out the window is the behaviour under test. It is counted from after the
    // handshake ended, later than the server noted it.
    std::this_thread::sleep_until(stretta + finestra + 200ms);
    inviaUDP(s, server.grezzo, richiestaGiu(11'200'000, 100ms));
    EXPECT_FALSE(riceviUDP(s, 1s).has_value()) << "served after the window";
}

TEST(UDP, RateAndDurationCapsHold) {
    serverAvviato server({"--max-udp-rate", "5.6", "--max-duration", "1"});
    const auto s = apriUDP();
    const auto gettone = gettoneDi(server.http);
    const auto inizio = orologio::now();
    // 1 Gbit/s for 5 s asked
    inviaUDP(s, server.grezzo, richiestaGiu(1'000'000'000, 5000ms, gettone));
    const auto arrivi = raccogli(s, 500ms);
    ASSERT_FALSE(arrivi.empty());
    EXPECT_LE(arrivi.size(), 520u);  // 5.6 Mbit/s is 500 datagrams a second
    EXPECT_GT(arrivi.size(), 400u);
    EXPECT_LT(arrivi.back().quando - inizio, entro(1000ms, 300ms));
}

TEST(UDP, OneDownloadPerAddressAtATime) {
    serverAvviato server;
    const auto primo = apriUDP(), secondo = apriUDP();
    const auto gettone = gettoneDi(server.http);
    inviaUDP(primo, server.grezzo, richiestaGiu(11'200'000, 1000ms, gettone));
    ASSERT_TRUE(riceviUDP(primo, entro(0ms, 1s)).has_value());
    inviaUDP(secondo, server.grezzo, richiestaGiu(11'200'000, 1000ms, gettone));
    EXPECT_FALSE(riceviUDP(secondo, 500ms).has_value());
}

TEST(UDP, UploadCountsAndRepeatsTheSameCountReply) {
    serverAvviato server;
    const auto s = apriUDP();
    // 0..99 with 40 and 41 swapped and 70 lost: 99 received, one out of order.
    std::vector<std::uint64_t> ordine;
    for (std::uint64_t i = 0; i < 100; ++i) {
        if (i != 70) {
            ordine.push_back(i);
        }
    }
    std::swap(ordine[40], ordine[41]);
    for (const auto n : ordine) {
        protocollo::Pacchetto p;
        p.Tipo = protocollo::TipoSu;
        p.Sequenza = n;
        p.Istante = unixNs();
        inviaUDP(s, server.grezzo, datagramma(p));
    }
    protocollo::Pacchetto fine;
    fine.Tipo = protocollo::TipoFine;

    std::optional<protocollo::Conto> prima;
    for (int volta = 0; volta < 2; ++volta) {
        inviaUDP(s, server.grezzo, datagramma(fine));
        const auto risposta = riceviUDP(s, entro(0ms, 1s));
        ASSERT_TRUE(risposta.has_value());
        EXPECT_EQ(risposta->size(), protocollo::LunghezzaConto);
        const auto conto = protocollo::LeggiConto(*risposta);
        ASSERT_TRUE(conto.has_value());
        EXPECT_EQ(conto->Ricevuti, 99u);
        EXPECT_EQ(conto->Attesi, 100u);
        EXPECT_EQ(conto->Disordine, 1u);
        EXPECT_EQ(conto->Byte, 99u * protocollo::LunghezzaDatagramma);
        EXPECT_LT(conto->JitterNs, 1'000'000'000u);
        if (prima) {
            EXPECT_EQ(*conto, *prima);
        }
        prima = conto;
    }
    EXPECT_TRUE(server.attendiTesto("kind=udp-up", entro(0ms, 2s)));
}

TEST(UDP, EndFromAStrangerGetsZerosAndAShortOneNothing) {
    serverAvviato server;
    const auto s = apriUDP();
    protocollo::Pacchetto fine;
    fine.Tipo = protocollo::TipoFine;
    inviaUDP(s, server.grezzo, datagramma(fine));
    const auto risposta = riceviUDP(s, entro(0ms, 1s));
    ASSERT_TRUE(risposta.has_value());
    EXPECT_EQ(protocollo::LeggiConto(*risposta), protocollo::Conto{});
    // 40 bytes in, 48 would go out: that would make the server an amplifier.
    inviaUDP(s, server.grezzo, datagramma(fine, protocollo::LunghezzaPacchetto));
    EXPECT_FALSE(riceviUDP(s, 500ms).has_value());
}

}  // namespace
