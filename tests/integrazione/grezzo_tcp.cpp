// Raw TCP throughput against scripted servers: what goes on the wire, what is counted, how
// the closing count corrects the total, and that no server behaviour can hold a run hostage.
#include "zorarezo/misure/grezzo_tcp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using prova::flussoFinto;
using prova::servizioTCP;
using zorarezo::direzione;

zorarezo::impostazioni rapide() {
    zorarezo::impostazioni imp;
    imp.tick = 50ms;
    // Only a withheld count costs this wait; a server still draining its buffers after the
    // deadline must not miss it.
    imp.attesaConto = 3s;
    imp.graziaFlusso = 500ms;
    imp.bufferTrasferimento = 64 * 1024;
    return imp;
}

struct misurato {
    zorarezo::esitoTrasferimento esito;
    milliseconds durata;
};

misurato misura(const std::string& indirizzo, direzione d, std::int64_t flussi,
                const zorarezo::impostazioni& imp, double riscaldamento = 0,
                std::int64_t secondi = 1) {
    zorarezo::uscitaMemoria out;
    const zorarezo::parametriTest p{d, flussi, secondi, riscaldamento, true, false};
    const auto inizio = steady_clock::now();
    const auto e = zorarezo::misuraTCP(indirizzo, p, out, imp);
    EXPECT_TRUE(out.scritture.empty()) << "the JSON flag leaves nothing to print";
    return {e, duration_cast<milliseconds>(steady_clock::now() - inizio)};
}

// A download counts only what it read before the deadline. Tests that expect every byte the
// server sent get a run long enough that a slowed-down build reads them all in time; the
// bytes themselves arrive within milliseconds of the connection.
std::int64_t secondiPerContareTutto() {
    return static_cast<std::int64_t>(prova::fattoreLentezza());
}

std::int64_t ricevutiInTutto(const servizioTCP& s) {
    std::int64_t n = 0;
    for (const auto& c : s.flussi()) n += c.ricevuti;
    return n;
}

TEST(GrezzoTCP, EveryStreamAnnouncesDirectionAndDurationAndUploadsZeros) {
    struct caso {
        direzione d;
        std::uint8_t byte;
    };
    for (const auto& c : {caso{direzione::giu, 'D'}, caso{direzione::su, 'U'}}) {
        SCOPED_TRACE(c.byte);
        servizioTCP s([&](flussoFinto& f) {
            if (c.d == direzione::giu) {
                f.inviaSempre();
            } else {
                f.leggiFinoAllaFine();  // then closes: no count
            }
        });
        const auto m = misura(s.indirizzo(), c.d, 3, rapide());
        ASSERT_TRUE(s.attendiInattivo());
        const auto flussi = s.flussi();
        ASSERT_EQ(flussi.size(), 3u);
        const std::vector<std::uint8_t> atteso{'Z', 'O', 'V', 'S', 1, c.byte, 0,    0,
                                               0,   0,   0,   0,   0, 0,      0x03, 0xE8};
        for (const auto& f : flussi) EXPECT_EQ(f.intestazione, atteso);
        EXPECT_GT(m.esito.byte, 0);
        if (c.d == direzione::su) {
            // Without a count every byte the client wrote is in the total, and nothing else.
            EXPECT_EQ(m.esito.byte, ricevutiInTutto(s));
            for (const auto& f : flussi) EXPECT_TRUE(f.payloadTuttoZero);
        } else {
            for (const auto& f : flussi)
                EXPECT_EQ(f.ricevuti, 0) << "a download sends only its header";
            std::int64_t inviati = 0;
            for (const auto& f : flussi) inviati += f.inviati;
            EXPECT_LE(m.esito.byte, inviati);
        }
    }
}

TEST(GrezzoTCP, NoUsableStreamStillRunsTheWholeDuration) {
    {
        SCOPED_TRACE("0 streams");
        servizioTCP s([](flussoFinto& f) { f.inviaSempre(); });
        const auto m = misura(s.indirizzo(), direzione::giu, 0, rapide());
        EXPECT_EQ(m.esito.byte, 0);
        EXPECT_EQ(m.esito.mbit, 0);
        EXPECT_GE(m.durata, 1000ms);
        EXPECT_LT(m.durata, prova::entro(1000ms, 500ms));
        EXPECT_TRUE(s.connessioni().empty());
    }
    for (const auto d : {direzione::giu, direzione::su}) {
        SCOPED_TRACE("refused port");
        const auto m = misura("127.0.0.1:" + std::to_string(prova::portaChiusa()), d, 4, rapide());
        EXPECT_EQ(m.esito.byte, 0);
        EXPECT_EQ(m.esito.mbit, 0);
        EXPECT_GE(m.durata, 1000ms);
        EXPECT_LT(m.durata, prova::entro(1000ms, 500ms));
    }
}

// What a download stream reads before the server goes away is counted, whichever way it goes.
TEST(GrezzoTCP, DownloadBytesBeforeTheEndOfTheStreamCount) {
    constexpr std::int64_t n = 300'000;
    struct caso {
        const char* nome;
        bool conReset;
    };
    for (const auto& c : {caso{"orderly close", false}, caso{"reset", true}}) {
        SCOPED_TRACE(c.nome);
        servizioTCP s([&](flussoFinto& f) {
            f.invia(n);
            if (c.conReset) {
                f.pausa(200ms);  // lets the bytes reach the client before the reset
                f.reset();
            }
        });
        const auto secondi = secondiPerContareTutto();
        const auto m = misura(s.indirizzo(), direzione::giu, 1, rapide(), 0, secondi);
        EXPECT_EQ(m.esito.byte, n);
        EXPECT_LT(m.durata, prova::entro(seconds(secondi), 500ms));
    }
}

// One upload stream: the server's count replaces the total only when it is positive and
// smaller than what the stream wrote.
TEST(GrezzoTCP, ClosingCountOfOneStream) {
    struct caso {
        const char* nome;
        std::function<void(flussoFinto&)> conto;
        std::int64_t differenza;  // expected total = server's received bytes - this
    };
    auto risponde = [](std::int64_t delta, std::vector<std::size_t> pezzi = {}) {
        return [delta, pezzi](flussoFinto& f) {
            const auto r = f.leggiFinoAllaFine();
            f.inviaConto(static_cast<std::uint64_t>(r - delta), pezzi);
        };
    };
    auto fisso = [](std::uint64_t valore) {
        return [valore](flussoFinto& f) {
            f.leggiFinoAllaFine();
            f.inviaConto(valore);
        };
    };
    const std::vector<caso> casi{
        {"one below", risponde(1), 1},
        {"in pieces of 3 and 5 bytes", risponde(1000, {3, 5}), 1000},
        {"equal", risponde(0), 0},
        {"above", risponde(-1000), 0},
        {"zero", fisso(0), 0},
        {"top bit set", fisso(0x8000000000000005ULL), 0},
        {"closed after 4 bytes",
         [](flussoFinto& f) {
             const auto r = f.leggiFinoAllaFine();
             std::array<std::uint8_t, 8> b{};
             protocollo::ScriviU64(b, 0, static_cast<std::uint64_t>(r - 1000));
             f.scrivi(std::span(b).first(4));
         },
         0},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        servizioTCP s(c.conto);
        const auto m = misura(s.indirizzo(), direzione::su, 1, rapide());
        ASSERT_TRUE(s.attendiInattivo());
        const auto r = ricevutiInTutto(s);
        ASSERT_GT(r, 1000);
        EXPECT_EQ(m.esito.byte, r - c.differenza);
        EXPECT_LT(m.durata, prova::entro(1000ms, 2000ms))
            << "a count that arrives ends the wait for it";
    }
}

// A count that never comes is waited for no longer than the configured wait.
TEST(GrezzoTCP, WithheldCountIsWaitedForThenIgnored) {
    std::atomic<bool> letto{false};
    servizioTCP s([&](flussoFinto& f) {
        f.leggiFinoAllaFine();
        letto = true;
        f.stallo();
    });
    auto imp = rapide();
    imp.attesaConto = 700ms;
    const auto m = misura(s.indirizzo(), direzione::su, 1, imp);
    // Deadline, then the wait itself.
    EXPECT_GE(m.durata, 1000ms + 700ms);
    EXPECT_LT(m.durata, prova::entro(1000ms + 700ms, 1000ms));
    for (const auto fine = steady_clock::now() + prova::entro(0ms, 3s);
         !letto && steady_clock::now() < fine;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(letto);
    EXPECT_EQ(m.esito.byte, ricevutiInTutto(s));
}

// Each stream corrects only its own shortfall: two streams reporting 100 000 and 30 000
// bytes fewer than they wrote take 130 000 off the total, not the total down to one count.
TEST(GrezzoTCP, ClosingCountCorrectsEachStreamsOwnShortfall) {
    struct caso {
        const char* nome;
        std::int64_t primo, secondo;  // shortfalls; -1 sends no count at all
        std::int64_t totale;
    };
    for (const auto& c : {caso{"both short", 100'000, 30'000, 130'000},
                          caso{"one short, one silent", 100'000, -1, 100'000}}) {
        SCOPED_TRACE(c.nome);
        std::atomic<int> quale{0};
        servizioTCP s([&](flussoFinto& f) {
            const auto mancanza = quale++ == 0 ? c.primo : c.secondo;
            const auto r = f.leggiFinoAllaFine();
            if (mancanza >= 0) f.inviaConto(static_cast<std::uint64_t>(r - mancanza));
        });
        const auto m = misura(s.indirizzo(), direzione::su, 2, rapide());
        ASSERT_TRUE(s.attendiInattivo());
        ASSERT_EQ(s.flussi().size(), 2u);
        EXPECT_EQ(m.esito.byte, ricevutiInTutto(s) - c.totale);
    }
}

// A server that stops without closing cannot hold the test past its deadline by more than
// the grace period: a download that receives nothing more, an upload that nobody reads.
TEST(GrezzoTCP, StalledServerIsLeftBehindAfterTheGracePeriod) {
    struct caso {
        const char* nome;
        direzione d;
        std::function<void(flussoFinto&)> comportamento;
    };
    const std::vector<caso> casi{
        {"download stops sending", direzione::giu,
         [](flussoFinto& f) {
             f.invia(100'000);
             f.stallo();
         }},
        {"upload stops reading", direzione::su,
         [](flussoFinto& f) {
             f.leggi(200'000);
             f.stallo();
         }},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        servizioTCP s(c.comportamento);
        const auto secondi = secondiPerContareTutto();
        const auto m = misura(s.indirizzo(), c.d, 2, rapide(), 0, secondi);
        EXPECT_GE(m.durata, seconds(secondi));
        EXPECT_LT(m.durata, prova::entro(seconds(secondi), 1500ms));
        if (c.d == direzione::giu) {
            EXPECT_EQ(m.esito.byte, 2 * 100'000);
        } else {
            EXPECT_GE(m.esito.byte, 2 * 200'000);
        }
    }
}

// A server that keeps sending: the stream stops reading at the deadline and closes, without
// waiting for the grace period.
TEST(GrezzoTCP, DownloadEndsPromptlyAtTheDeadline) {
    servizioTCP s([](flussoFinto& f) { f.inviaSempre(); });
    auto imp = rapide();
    imp.graziaFlusso = 3s;
    const auto m = misura(s.indirizzo(), direzione::giu, 2, imp);
    EXPECT_GE(m.durata, 1000ms);
    EXPECT_LT(m.durata, prova::entro(1000ms, 400ms));
    EXPECT_GT(m.esito.byte, 0);
    // The server's sending ends because the client went away.
    EXPECT_TRUE(s.attendiInattivo(2s));
}

// Bytes that arrive after the deadline, while a read is waiting: that read completes and
// counts, but it takes at most 1 MiB however much the kernel has queued by the time it wakes,
// and no read follows it. The server sends its burst before the deadline, so that the
// receive window has grown, then a large burst once the deadline has passed. How much the
// kernel has queued when the read wakes is a race, so the run is repeated: a read without
// the bound overshoots in most runs.
TEST(GrezzoTCP, ReadInProgressAtTheDeadlineTakesAtMostOneMebibyte) {
    constexpr std::int64_t primo = 4 << 20;
    constexpr std::int64_t tardivo = 16 << 20;
    constexpr std::int64_t lettura = 1 << 20;
    auto imp = rapide();
    imp.bufferTrasferimento = 1 << 20;
    imp.graziaFlusso = 3s;
    for (int giro = 0; giro < 3; ++giro) {
        SCOPED_TRACE(giro);
        servizioTCP s([&](flussoFinto& f) {
            f.invia(primo);
            f.pausa(f.durata() + 400ms);
            f.invia(tardivo);
        });
        // Two seconds at least: the first burst must be read before the deadline, on a
        // machine busy enough to hold the stream's thread back a while.
        const auto secondi = std::max<std::int64_t>(2, secondiPerContareTutto());
        const auto m = misura(s.indirizzo(), direzione::giu, 1, imp, 0, secondi);
        EXPECT_GT(m.esito.byte, primo) << "the read in progress at the deadline counts";
        EXPECT_LE(m.esito.byte, primo + lettura);
    }
}

// A reader slow enough that the client is always in the middle of a 1 MiB write: the write in
// progress at the deadline still completes and counts, so the total is whole buffers and is
// exactly what the server read.
TEST(GrezzoTCP, UploadWriteInProgressAtTheDeadlineCompletes) {
    servizioTCP s([](flussoFinto& f) { f.leggiLentamente(128 * 1024, 20ms); });
    auto imp = rapide();
    imp.bufferTrasferimento = 1 << 20;
    imp.graziaFlusso = 3s;
    const auto m = misura(s.indirizzo(), direzione::su, 1, imp);
    ASSERT_TRUE(s.attendiInattivo());
    EXPECT_GT(m.esito.byte, 0);
    EXPECT_EQ(m.esito.byte % (1 << 20), 0) << m.esito.byte;
    EXPECT_EQ(m.esito.byte, ricevutiInTutto(s));
    EXPECT_LT(m.durata, prova::entro(1000ms, 3000ms));
}

// Bytes of the warm-up are in the total but not in the rate: a server that sends a burst at
// once and closes leaves a rate of 0 after the cut, and the full burst when no cut is taken.
TEST(GrezzoTCP, WarmUpBytesAreInTheTotalNotInTheRate) {
    constexpr std::int64_t raffica = 2'000'000;
    struct caso {
        double riscaldamento;
        double minimo, massimo;
    };
    // 2 MB over about one second is 16 Mbit/s.
    for (const auto& c : {caso{0.5, 0, 0}, caso{0, 0, 0}, caso{5, 14, 17.5}}) {
        SCOPED_TRACE(c.riscaldamento);
        servizioTCP s([](flussoFinto& f) { f.invia(raffica); });
        const auto m = misura(s.indirizzo(), direzione::giu, 1, rapide(), c.riscaldamento);
        EXPECT_EQ(m.esito.byte, raffica);
        EXPECT_GE(m.esito.mbit, c.minimo);
        EXPECT_LE(m.esito.mbit, c.massimo);
    }
}

std::int64_t numeroJSON(const std::string& json, const std::string& chiave) {
    const auto i = json.find("\"" + chiave + "\":");
    if (i == std::string::npos) return -1;
    return std::stoll(json.substr(i + chiave.size() + 3));
}

// The real binary, mode tcp: the totals in the record are what the server saw, corrected by
// its counts, and the streams of both directions announce themselves as they should.
TEST(GrezzoTCPBinario, TotalsOfBothDirections) {
    constexpr std::int64_t perFlusso = 3'000'000;
    auto porta = prova::apriPortaGrezza(
        [](flussoFinto& f) {
            if (f.direzione() == protocollo::Giu) {
                f.invia(perFlusso);
            } else {
                f.inviaConto(static_cast<std::uint64_t>(f.leggiFinoAllaFine() - 1));
            }
        },
        [](const std::vector<std::uint8_t>& d, prova::risposte& r) { r.invia(d); });
    ASSERT_TRUE(porta.tcp);
    prova::servizioInfo info(porta.tcp->porta());
    const auto e = prova::eseguiClient({"-server", info.url(), "-mode", "tcp", "-time", "1",
                                        "-streams", "2", "-warmup", "5", "-json"},
                                       30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    ASSERT_FALSE(info.richieste().empty());
    EXPECT_EQ(info.richieste().front(), "GET /retemetro/info HTTP/1.1");
    ASSERT_TRUE(porta.tcp->attendiInattivo());
    const auto flussi = porta.tcp->flussi();
    // The reachability probe comes first and sends nothing.
    EXPECT_EQ(porta.tcp->connessioni().size(), flussi.size() + 1);
    ASSERT_EQ(flussi.size(), 4u);
    std::int64_t caricati = 0;
    for (std::size_t i = 0; i < flussi.size(); ++i) {
        const auto h = flussi[i].letta();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->direzione, i < 2 ? protocollo::Giu : protocollo::Su);
        EXPECT_EQ(h->durata, 1000ms);
        if (i >= 2) caricati += flussi[i].ricevuti;
    }
    EXPECT_EQ(numeroJSON(e.out, "byte_scaricati"), 2 * perFlusso) << e.out;
    EXPECT_EQ(numeroJSON(e.out, "byte_inviati"), caricati - 2) << e.out;
    EXPECT_NE(e.out.find("\"modo\":\"tcp\""), std::string::npos) << e.out;
    // No cut: 6 MB over the one second is about 48 Mbit/s; a little more, as the monitor's
    // clock starts after the streams have been started.
    const auto giu = e.out.find("\"download_mbit\":");
    ASSERT_NE(giu, std::string::npos);
    const double mbit = std::stod(e.out.substr(giu + 16));
    EXPECT_GT(mbit, 40);
    EXPECT_LT(mbit, 52);
}

}  // namespace
