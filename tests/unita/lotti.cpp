#include "protocollo/lotti.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorarezo/misure/grezzo_udp.hpp"

namespace {
using namespace protocollo;

// A system whose calls answer from a script, one line per call; once the script runs out
// every call takes all it is offered. It records what each call was offered, by the
// datagram's position in the burst, so a datagram offered twice or skipped shows.
struct sistemaFinto {
    std::vector<Presa> copione;
    std::size_t chiamate = 0;
    std::uint64_t base = 0;                    // the current group's first datagram in the burst
    std::vector<std::uint64_t> presiInOrdine;  // positions taken, in the order taken
    std::vector<std::size_t> offerti;          // how many each call was offered
    std::vector<Modo> modi;

    Presa manda(std::size_t dal, std::size_t quanti, Modo modo) {
        offerti.push_back(quanti);
        modi.push_back(modo);
        Presa p = chiamate < copione.size() ? copione[chiamate] : Presa{quanti};
        ++chiamate;
        p.Presi = std::min(p.Presi, quanti);
        for (std::size_t i = 0; i < p.Presi; ++i) presiInOrdine.push_back(base + dal + i);
        return p;
    }
};

struct caso {
    std::string nome;
    std::uint64_t quanti;
    std::vector<Presa> copione;
    int gruppiInTempo;  // groups before the end time; -1: no end time
    Modo prima;
    std::uint64_t presi;
    Intoppo motivo;
    Modo dopo;
};

TEST(Lotti, EveryDatagramIsCountedOnceAndOnlyWhenTaken) {
    using enum Intoppo;
    constexpr auto L = Modo::Lotto;
    // clang-format off
    const std::vector<caso> casi = {
        {"a 10 Gbit/s tick in four calls", 892, {}, -1, L, 892, Nessuno, L},
        {"a partial call is followed by the rest", 300, {{100}}, -1, L, 300, Nessuno, L},
        {"a full buffer mid-group", 300, {{50, Pieno, 11}}, -1, L, 50, Pieno, L},
        {"out of buffers in the second group", 600, {{256}, {0, Pieno, 105}}, -1, L, 256, Pieno, L},
        {"an interruption is tried again", 10, {{0, Interrotto, 4}}, -1, L, 10, Nessuno, L},
        {"refused segmentation goes on in batches", 300, {{0, Rifiutato, 5}}, -1,
         Modo::Segmenti, 300, Nessuno, L},
        {"segmented sends take whole groups", 300, {{220}}, -1, Modo::Segmenti, 300, Nessuno,
         Modo::Segmenti},
        {"refused segmentation and batches go on one at a time", 5,
         {{0, Rifiutato, 5}, {0, Rifiutato, 22}}, -1, Modo::Segmenti, 5, Nessuno, Modo::Singolo},
        {"a refused batch goes on one at a time", 5, {{0, Rifiutato, 22}}, -1, L, 5, Nessuno,
         Modo::Singolo},
        {"a refusal of a single send is a failure", 5, {{1}, {0, Rifiutato, 22}}, -1,
         Modo::Singolo, 1, Guasto, Modo::Singolo},
        {"a broken socket stops the burst", 700, {{256}, {3, Guasto, 111}}, -1, L, 259, Guasto, L},
        {"a burst split across the end time", 892, {}, 1, L, 256, Nessuno, L},
        {"a burst that starts after the end time", 892, {}, 0, L, 0, Nessuno, L},
        {"a call that takes nothing and says nothing", 3, {{0}}, -1, L, 0, Pieno, L},
    };
    // clang-format on
    for (const auto& c : casi) {
        sistemaFinto s;
        s.copione = c.copione;
        std::vector<std::uint64_t> preparati;
        int gruppi = 0;
        Modo modo = c.prima;
        const auto esito = MandaRaffica(
            c.quanti, modo,
            [&](std::uint64_t primo, std::size_t quanti) {
                s.base = primo;
                for (std::size_t i = 0; i < quanti; ++i) preparati.push_back(primo + i);
            },
            [&](std::size_t dal, std::size_t quanti, Modo m) { return s.manda(dal, quanti, m); },
            [&] { return c.gruppiInTempo < 0 || gruppi++ < c.gruppiInTempo; });
        EXPECT_EQ(esito.Presi, c.presi) << c.nome;
        EXPECT_EQ(esito.Motivo, c.motivo) << c.nome;
        EXPECT_EQ(modo, c.dopo) << c.nome;
        // Taken in order, each once, the first `presi` of the burst.
        ASSERT_EQ(s.presiInOrdine.size(), c.presi) << c.nome;
        for (std::uint64_t i = 0; i < c.presi; ++i) EXPECT_EQ(s.presiInOrdine[i], i) << c.nome;
        // Nothing is written that is not about to leave: at most one group ahead.
        EXPECT_LE(preparati.size(), c.presi + LottoMassimo) << c.nome;
        for (std::size_t i = 0; i < s.offerti.size(); ++i) {
            EXPECT_LE(s.offerti[i], LottoMassimo) << c.nome;
            if (s.modi[i] == Modo::Singolo) {
                EXPECT_EQ(s.offerti[i], 1U) << c.nome;
            }
        }
        if (c.motivo != Intoppo::Nessuno && c.copione.back().Codice != 0) {
            EXPECT_EQ(esito.Codice, c.copione.back().Codice) << c.nome;
        }
    }
}

// Four calls for a 10 Gbit/s tick, none when nothing is due.
TEST(Lotti, ABurstTakesAsFewCallsAsTheGroupSizeAllows) {
    for (const auto& [quanti, chiamate] :
         {std::pair<std::uint64_t, std::size_t>{892, 4}, {256, 1}, {257, 2}, {1, 1}, {0, 0}}) {
        sistemaFinto s;
        Modo modo = Modo::Lotto;
        MandaRaffica(
            quanti, modo, [&](std::uint64_t primo, std::size_t) { s.base = primo; },
            [&](std::size_t dal, std::size_t n, Modo m) { return s.manda(dal, n, m); },
            [] { return true; });
        EXPECT_EQ(s.chiamate, chiamate) << quanti;
    }
}

// A received batch is counted datagram by datagram in the kernel's order, each at its own
// arrival time: reordering and duplicates inside the batch count as they would one read at
// a time, and the jitter follows each datagram's transit, not the moment the batch was read.
TEST(Lotti, AReceivedBatchIsCountedPerDatagramAtItsOwnArrival) {
    constexpr std::size_t posto = 64;
    struct ricevuto {
        std::uint64_t sequenza;
        std::int64_t inviatoNs;
        std::size_t lunghezza;
        std::int64_t arrivoNs;  // 0: not stamped
        bool pacchetto = true;
    };
    const std::vector<ricevuto> lotto = {
        {0, 1'000, 1400, 5'000},  {2, 3'000, 1400, 9'000},
        {1, 2'000, 1400, 8'000},  {1, 2'000, 1400, 8'500},  // a duplicate
        {7, 0, 40, 8'600, false},                           // not a packet: skipped
        {3, 4'000, 3000, 0},                                // longer than its slot, not stamped
    };
    constexpr std::int64_t adesso = 20'000;
    std::vector<std::uint8_t> buffer(lotto.size() * posto);
    std::vector<zorarezo::rete::arrivo> arrivi;
    Ricezione attesa;
    for (std::size_t i = 0; i < lotto.size(); ++i) {
        const auto& r = lotto[i];
        const auto posto_i = std::span(buffer).subspan(i * posto, posto);
        if (r.pacchetto) {
            std::vector<std::uint8_t> intero(LunghezzaDatagramma);
            const Pacchetto p{TipoGiu, r.sequenza, r.inviatoNs, 0, std::chrono::nanoseconds(0)};
            p.Scrivi(intero);
            std::copy_n(intero.begin(), posto, posto_i.begin());
            attesa.Conta(p, r.lunghezza, r.arrivoNs != 0 ? r.arrivoNs : adesso);
        }
        arrivi.push_back({r.lunghezza, r.arrivoNs});
    }
    Ricezione c;
    zorarezo::contaArrivi(c, buffer, posto, arrivi, adesso);
    EXPECT_EQ(c.Ricevuti, 5U);
    EXPECT_EQ(c.Byte, 4 * 1400U + 3000U);
    EXPECT_EQ(c.Massima, 3U);
    EXPECT_EQ(c.Disordine, 2U);
    EXPECT_DOUBLE_EQ(c.Jitter, attesa.Jitter);
    EXPECT_GT(c.Jitter, 0);

    // The same batch read at one moment would show no transit differences of its own.
    Ricezione tuttiAdesso;
    for (auto& a : arrivi) a.istanteNs = 0;
    zorarezo::contaArrivi(tuttiAdesso, buffer, posto, arrivi, adesso);
    EXPECT_NE(tuttiAdesso.Jitter, c.Jitter);
}

}  // namespace
