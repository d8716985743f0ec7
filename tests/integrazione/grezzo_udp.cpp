// The UDP fixed-rate test against a scripted responder: the download request and how the
// client counts what comes back, the upload's pacing and its end exchange, the arithmetic of
// the results, and the option values that are refused.
#include "zorarezo/misure/grezzo_udp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using protocollo::Pacchetto;
using prova::risposte;
using prova::servizioUDP;
using zorarezo::direzione;

constexpr auto attesa = 200ms;

zorarezo::impostazioni rapide() {
    zorarezo::impostazioni imp;
    imp.attesaEco = attesa;
    return imp;
}

struct misurato {
    zorarezo::esitoUDP esito;
    milliseconds durata;
};

misurato misura(const servizioUDP& s, direzione d, std::int64_t banda = 1,
                std::int64_t secondi = 1) {
    const auto inizio = steady_clock::now();
    auto e = zorarezo::misuraUDP(d, {s.indirizzo(), ""}, banda, secondi, rapide());
    return {std::move(e), duration_cast<milliseconds>(steady_clock::now() - inizio)};
}

std::vector<Pacchetto> decodificati(const servizioUDP& s) {
    std::vector<Pacchetto> v;
    for (const auto& d : s.ricevuti()) {
        const auto p = protocollo::Leggi(d.dati);
        EXPECT_TRUE(p);
        if (p) v.push_back(*p);
    }
    return v;
}

// One datagram of a scripted download.
struct invio {
    std::uint64_t sequenza;
    enum difetto { nessuno, corto, magia, versione } d = nessuno;
    milliseconds anticipo{0};  // Istante this much earlier than the real send time
};

std::vector<std::uint8_t> costruisci(const invio& i) {
    auto b = prova::datagramma(
        Pacchetto{'D', i.sequenza, prova::unixNs() - nanoseconds(i.anticipo).count(), 0, 0ns});
    if (i.d == invio::corto) b.resize(39);
    if (i.d == invio::magia) b[0] = 'X';
    if (i.d == invio::versione) b[4] = 2;
    return b;
}

// Answers a download request with the script, back to back.
servizioUDP::comportamento scarica(std::vector<invio> copione) {
    return [copione](const std::vector<std::uint8_t>& d, risposte& r) {
        const auto p = protocollo::Leggi(d);
        if (!p || p->Tipo != 'D') return;
        for (const auto& i : copione) r.invia(costruisci(i));
    };
}

std::vector<invio> sequenze(std::initializer_list<std::uint64_t> s) {
    std::vector<invio> v;
    for (auto n : s) v.push_back({n});
    return v;
}

TEST(GrezzoUDP, DownloadCountsWhatArrives) {
    struct caso {
        const char* nome;
        std::vector<invio> copione;
        double perdita;
        std::uint64_t disordine;
        int accettati;  // datagrams of 1400 bytes that count in the rate
    };
    const std::vector<caso> casi{
        {"reordered", sequenze({0, 1, 2, 5, 3, 4}), 0, 2, 6},
        {"duplicate", sequenze({0, 1, 1, 2}), 0, 0, 4},
        {"3 and 7 missing", sequenze({0, 1, 2, 4, 5, 6, 8, 9}), 20, 0, 8},
        {"nothing", {}, 100, 0, 0},
        {"one datagram", sequenze({4}), 80, 0, 1},
        {"malformed ones ignored",
         {{0}, {1, invio::corto}, {50, invio::magia}, {60, invio::versione}, {1}, {2}},
         0,
         0,
         3},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        servizioUDP s(scarica(c.copione));
        const auto m = misura(s, direzione::giu, 7);
        EXPECT_EQ(m.esito.errore, "");
        EXPECT_DOUBLE_EQ(m.esito.perdita, c.perdita);
        EXPECT_EQ(m.esito.disordine, c.disordine);
        EXPECT_DOUBLE_EQ(m.esito.mbit, c.accettati * 1400 * 8 / 1e6);
        if (c.accettati <= 1) {
            EXPECT_EQ(m.esito.jitter, 0);
        }
        // Nothing more comes after the script: the wait runs out past the end of the test.
        EXPECT_GE(m.durata, 1000ms + attesa);
        EXPECT_LT(m.durata, prova::entro(1000ms + attesa, 500ms));

        // One request, never repeated, asking for the rate in bit/s and the duration in ms.
        const auto ricevuti = s.ricevuti();
        ASSERT_EQ(ricevuti.size(), 1u);
        ASSERT_EQ(ricevuti[0].dati.size(), 1400u);
        const auto p = protocollo::Leggi(ricevuti[0].dati);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, (Pacchetto{'D', 0, 0, 7'000'000, 1s}));
        EXPECT_EQ(protocollo::LeggiU64(ricevuti[0].dati, 32), 1000u);
    }
}

// The second datagram claims to have left 160 ms before it did: its transit is 160 ms longer,
// and the estimator moves a sixteenth of the way, to about 10 ms.
TEST(GrezzoUDP, DownloadJitterFollowsTheTransitTime) {
    servizioUDP s(scarica({{0}, {1, invio::nessuno, 160ms}}));
    const auto m = misura(s, direzione::giu);
    EXPECT_EQ(m.esito.errore, "");
    EXPECT_NEAR(m.esito.jitter, 10, 0.5);
}

// Counts the upload packets and answers each end packet through `conto`, which gets the
// number of end packets seen so far and the highest sequence + 1.
struct contatoreSu {
    std::function<std::optional<std::vector<std::uint8_t>>(int fine, std::uint64_t attesi)> conto;
    std::uint64_t attesi = 0;
    int fine = 0;

    void operator()(const std::vector<std::uint8_t>& d, risposte& r) {
        const auto p = protocollo::Leggi(d);
        if (!p) return;
        if (p->Tipo == 'U') attesi = std::max(attesi, p->Sequenza + 1);
        if (p->Tipo != 'F') return;
        if (auto risposta = conto(++fine, attesi)) r.invia(std::move(*risposta));
    }
};

TEST(GrezzoUDP, UploadIsPacedAndTakesItsFiguresFromTheCount) {
    servizioUDP s(contatoreSu{[](int, std::uint64_t attesi) {
        return prova::rispostaConto({attesi - 5, 0, 7, 1'500'000, 12'500'000});
    }});
    const auto m = misura(s, direzione::su, 1);
    ASSERT_EQ(m.esito.errore, "");

    const auto pacchetti = decodificati(s);
    const auto ricevuti = s.ricevuti();
    ASSERT_GE(pacchetti.size(), 2u);
    EXPECT_EQ(pacchetti.back(), (Pacchetto{'F', 0, 0, 0, 0ns}));
    const auto dati = pacchetti.size() - 1;
    std::int64_t istantePrima = 0;
    for (std::size_t i = 0; i < dati; ++i) {
        SCOPED_TRACE(i);
        const auto& p = pacchetti[i];
        ASSERT_EQ(p.Tipo, 'U');
        ASSERT_EQ(p.Sequenza, i);
        ASSERT_EQ(p.Banda, 0u);
        ASSERT_EQ(p.Periodo, 0ns);
        ASSERT_GE(p.Istante, istantePrima);
        ASSERT_EQ(ricevuti[i].dati.size(), 1400u);
        istantePrima = p.Istante;
    }
    // 1 Mbit/s is one datagram per 1 ms tick: about a thousand in the second, never a burst.
    EXPECT_GE(dati, 300u);
    EXPECT_LE(dati, 1010u);

    EXPECT_NEAR(m.esito.perdita, 5.0 / static_cast<double>(dati) * 100, 1e-9);
    EXPECT_DOUBLE_EQ(m.esito.mbit, 100);  // 12.5 MB over the configured second
    EXPECT_DOUBLE_EQ(m.esito.jitter, 1.5);
    EXPECT_EQ(m.esito.disordine, 7u);
}

TEST(GrezzoUDP, EndExchangeAttempts) {
    using risposta = std::optional<std::vector<std::uint8_t>>;
    const auto buono = prova::rispostaConto({10, 0, 0, 0, 1400});
    struct caso {
        const char* nome;
        std::function<risposta(int)> conto;
        int fine;  // end packets the server sees
        bool riesce;
    };
    const std::vector<caso> casi{
        {"answered at once", [&](int) -> risposta { return buono; }, 1, true},
        {"version byte ignored",
         [&](int) -> risposta {
             auto b = buono;
             b[4] = 9;
             return b;
         },
         1, true},
        {"type P costs an attempt",
         [&](int n) -> risposta { return n == 1 ? prova::rispostaConto({}, 'P') : buono; }, 2,
         true},
        {"47 bytes cost an attempt",
         [&](int n) -> risposta {
             auto b = buono;
             if (n < 3) b.resize(47);
             return b;
         },
         3, true},
        {"never answered", [](int) -> risposta { return std::nullopt; }, 3, false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        servizioUDP s(contatoreSu{[&](int n, std::uint64_t) { return c.conto(n); }});
        const auto m = misura(s, direzione::su);
        std::vector<steady_clock::time_point> fine;
        for (const auto& d : s.ricevuti()) {
            if (d.dati.size() > 5 && d.dati[5] == 'F') fine.push_back(d.quando);
        }
        EXPECT_EQ(fine.size(), static_cast<std::size_t>(c.fine));
        if (c.riesce) {
            EXPECT_EQ(m.esito.errore, "");
            EXPECT_DOUBLE_EQ(m.esito.mbit, 1400 * 8 / 1e6);
        } else {
            EXPECT_EQ(m.esito.errore, "the server did not send back the packet count");
            EXPECT_EQ(m.esito.mbit, 0);
            EXPECT_EQ(m.esito.perdita, 0);
            // Each unanswered end packet waits its full time before the next goes out.
            for (std::size_t i = 1; i < fine.size(); ++i) {
                EXPECT_GE(fine[i] - fine[i - 1], attesa - 10ms);
                EXPECT_LT(fine[i] - fine[i - 1], prova::entro(attesa, 200ms));
            }
            EXPECT_GE(m.durata, 1000ms + 3 * attesa);
        }
    }
}

// Values out of range end the test before anything is sent: no endless burst, no NaN.
TEST(GrezzoUDP, RefusedOptionValues) {
    struct caso {
        std::int64_t banda, secondi;
    };
    servizioUDP s([](const std::vector<std::uint8_t>&, risposte&) {});
    for (const auto d : {direzione::giu, direzione::su}) {
        for (const auto& c : {caso{-1, 1}, caso{-100, 1}, caso{1, 0}, caso{1, -1}}) {
            SCOPED_TRACE(std::to_string(c.banda) + " Mbit/s for " + std::to_string(c.secondi) +
                         " s, direction " + std::to_string(static_cast<int>(d)));
            const auto m = misura(s, d, c.banda, c.secondi);
            EXPECT_NE(m.esito.errore, "");
            EXPECT_EQ(m.esito.mbit, 0);
            EXPECT_EQ(m.esito.perdita, 0);
            EXPECT_EQ(m.esito.jitter, 0);
            EXPECT_EQ(m.esito.disordine, 0u);
            EXPECT_LT(m.durata, prova::entro(0ms, 100ms));
        }
    }
    // Everything the client sent before it returned has been taken in by now.
    ASSERT_TRUE(s.recinto(prova::entro(0ms, 2s)));
    EXPECT_EQ(s.ricevuti().size(), 1u) << "sent before the marker";
}

TEST(GrezzoUDP, ResultArithmetic) {
    struct caso {
        std::uint64_t attesi, ricevuti, byte;
        std::int64_t secondi;
        double jitterNs;
        double mbit, perdita, jitter;
    };
    for (const auto& c : {
             caso{1000, 995, 0, 10, 0, 0, 0.5, 0},
             caso{1000, 1001, 0, 10, 0, 0, 0, 0},
             caso{1, 0, 0, 1, 0, 0, 100, 0},
             caso{0, 0, 0, 1, 0, 0, 0, 0},
             caso{10, 10, 12'500'000, 10, 0, 10, 0, 0},
             caso{10, 10, 0, 10, 1'500'000, 0, 0, 1.5},
         }) {
        SCOPED_TRACE(std::to_string(c.attesi) + "/" + std::to_string(c.ricevuti));
        const auto f = zorarezo::componi(c.attesi, c.ricevuti, c.byte, c.secondi, c.jitterNs);
        EXPECT_DOUBLE_EQ(f.mbit, c.mbit);
        EXPECT_DOUBLE_EQ(f.perdita, c.perdita);
        EXPECT_DOUBLE_EQ(f.jitter, c.jitter);
    }
}

// The real binary in mode udp: the figures reach the record, and a refused value ends the run
// with the driver's message and nothing on standard output.
struct binarioUDP {
    prova::portaGrezza porta;
    std::unique_ptr<prova::servizioInfo> info;

    explicit binarioUDP(servizioUDP::comportamento extra) {
        porta =
            prova::apriPortaGrezza([](prova::flussoFinto&) {},
                                   [extra](const std::vector<std::uint8_t>& d, risposte& r) {
                                       const auto p = protocollo::Leggi(d);
                                       if (p && p->Tipo == 'P') {
                                           r.invia(d);  // echo, so that latency needs no HTTP pings
                                           return;
                                       }
                                       extra(d, r);
                                   });
        if (porta.tcp) info = std::make_unique<prova::servizioInfo>(porta.tcp->porta());
    }
};

TEST(GrezzoUDPBinario, RefusedValuesEndTheRun) {
    binarioUDP b([](const std::vector<std::uint8_t>&, risposte&) {});
    ASSERT_TRUE(b.info);
    for (const auto& valori : std::vector<std::vector<std::string>>{
             {"-time", "0"}, {"-time", "-3"}, {"-rate=-5", "-time", "1"}}) {
        SCOPED_TRACE(valori[0] + " " + valori[1]);
        std::vector<std::string> argomenti{"-server", b.info->url(), "-mode", "udp", "-json"};
        argomenti.insert(argomenti.end(), valori.begin(), valori.end());
        const auto e = prova::eseguiClient(argomenti, 30s);
        EXPECT_EQ(e.stato, 1);
        EXPECT_NE(e.err.find("UDP test failed: "), std::string::npos) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_LT(e.durata, prova::entro(0ms, 5s));
    }
    for (const auto& d : b.porta.udp->ricevuti()) {
        ASSERT_GT(d.dati.size(), 5u);
        EXPECT_EQ(d.dati[5], 'P') << "no test packet goes out";
    }
}

TEST(GrezzoUDPBinario, FiguresOfBothDirections) {
    binarioUDP b([scarico = scarica(sequenze({0, 1, 2, 4, 5, 6, 8, 9})),
                  carico = contatoreSu{[](int, std::uint64_t attesi) {
                      return prova::rispostaConto({attesi / 2, 0, 3, 2'000'000, 1'250'000});
                  }}](const std::vector<std::uint8_t>& d, risposte& r) mutable {
        scarico(d, r);
        carico(d, r);
    });
    ASSERT_TRUE(b.info);
    const auto e = prova::eseguiClient(
        {"-server", b.info->url(), "-mode", "udp", "-time", "1", "-rate", "1", "-json"}, 30s);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_NE(e.out.find("\"modo\":\"udp\""), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\"perdita_download_pct\":20,"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\"upload_mbit\":10,"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\"perdita_upload_pct\":"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\"download_mbit\":0.0896,"), std::string::npos) << e.out;
}

// A download that asked for datagrams and got not one measured nothing: the run says so
// in a note and a last key and still exits 0; the upload, answered, is measured as ever.
TEST(GrezzoUDPBinario, DownloadWithoutADatagramIsNoMeasurement) {
    binarioUDP b(contatoreSu{[](int, std::uint64_t attesi) {
        return prova::rispostaConto({attesi, 0, 0, 0, 1'250'000});
    }});
    ASSERT_TRUE(b.info);
    for (const bool comeJSON : {true, false}) {
        SCOPED_TRACE(comeJSON ? "-json" : "report");
        std::vector<std::string> argomenti{"-server", b.info->url(), "-mode", "udp",
                                           "-time",   "1",           "-rate", "1"};
        if (comeJSON) argomenti.push_back("-json");
        const auto e = prova::eseguiClient(argomenti, 30s);
        EXPECT_EQ(e.stato, 0) << e.err;
        if (comeJSON) {
            EXPECT_TRUE(e.out.ends_with(",\"interrotto\":\"download\"}\n")) << e.out;
        } else {
            EXPECT_NE(e.out.find("\n  note: no datagram of the download arrived: this is not a "
                                 "measurement of the line\n"),
                      std::string::npos)
                << e.out;
            EXPECT_EQ(e.out.find("upload arrived"), std::string::npos) << e.out;
        }
    }
}

}  // namespace
