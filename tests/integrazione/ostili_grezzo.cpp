// Raw-channel servers that misbehave, against the real program: streams that stall
// without closing, counts withheld or replaced by junk, UDP floods of junk and of stray
// sequences, oversized datagrams and absurd count replies. Each run ends within its bound,
// either with a record whose numbers are all finite or with the fatal message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../lentezza.hpp"
#include "grezzo_finto.hpp"
#include "processo.hpp"

namespace {

using namespace std::chrono_literals;
using protocollo::Pacchetto;
using prova::flussoFinto;
using prova::risposte;
using ottetti = std::vector<std::uint8_t>;

constexpr std::uint64_t Massimo = std::numeric_limits<std::uint64_t>::max();

// A raw port scripted on both protocols, and the information that announces it.
struct serverGrezzo {
    prova::portaGrezza porta;
    std::unique_ptr<prova::servizioInfo> info;

    serverGrezzo(prova::servizioTCP::comportamento tcp, prova::servizioUDP::comportamento udp) {
        porta = prova::apriPortaGrezza(std::move(tcp), std::move(udp));
        if (porta.tcp) info = std::make_unique<prova::servizioInfo>(porta.tcp->porta());
    }
};

// The record is valid JSON (a NaN or an infinity would not parse) and its numbers are finite.
void recordOnesto(const std::string& uscita) {
    const auto j = nlohmann::json::parse(uscita, nullptr, false);
    ASSERT_TRUE(j.is_object()) << uscita;
    for (const auto& [chiave, v] : j.items()) {
        if (v.is_number_float()) {
            EXPECT_TRUE(std::isfinite(v.get<double>())) << chiave << " in " << uscita;
        }
    }
}

ottetti spazzatura(std::mt19937& caso, std::size_t n) {
    ottetti d(n);
    for (auto& b : d) b = static_cast<std::uint8_t>(caso());
    return d;
}

// The echo that most cases leave well-behaved, so that latency comes from it.
void eco(const ottetti& d, risposte& r) {
    r.invia(d);
}

ottetti pacchetto(std::uint8_t tipo, std::uint64_t sequenza, std::size_t lunghezza = 1400) {
    return prova::datagramma(Pacchetto{tipo, sequenza, prova::unixNs(), 0, 0ns}, lunghezza);
}

// Raw TCP streams that stop moving data without closing, or end an upload with anything
// but a count: the run still ends, after the grace period or the wait for the count, and
// the record holds what was measured.
TEST(GrezzoOstile, StreamsThatStallOrWithholdTheCount) {
    struct caso {
        const char* nome;
        const char* solo;  // the direction the case concerns
        std::function<void(flussoFinto&)> su;
        std::function<void(flussoFinto&)> giu;
    };
    const auto normaleSu = [](flussoFinto& f) { f.inviaConto(f.leggiFinoAllaFine()); };
    const auto normaleGiu = [](flussoFinto& f) { f.inviaSempre(); };
    const std::vector<caso> casi{
        {"download stops sending, connection kept open", "-download-only", normaleSu,
         [](flussoFinto& f) {
             f.invia(300'000);
             f.stallo();
         }},
        {"upload stops being read, connection kept open", "-upload-only",
         [](flussoFinto& f) {
             f.leggi(300'000);
             f.stallo();
         },
         normaleGiu},
        {"count never sent", "-upload-only",
         [](flussoFinto& f) {
             f.leggiFinoAllaFine();
             f.stallo();
         },
         normaleGiu},
        {"text instead of the count", "-upload-only",
         [](flussoFinto& f) {
             f.leggiFinoAllaFine();
             const std::string t = "HTTP/1.1 400 Bad Request\r\n\r\n";
             f.scrivi(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
         },
         normaleGiu},
        {"count of 2^64 - 1", "-upload-only",
         [](flussoFinto& f) {
             f.leggiFinoAllaFine();
             f.inviaConto(Massimo);
         },
         normaleGiu},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        serverGrezzo s([&](flussoFinto& f) { (f.direzione() == protocollo::Su ? c.su : c.giu)(f); },
                       eco);
        ASSERT_TRUE(s.info);
        const auto e = prova::eseguiClient({"-server", s.info->url(), "-mode", "tcp", "-time", "1",
                                            "-streams", "2", c.solo, "-json"},
                                           30s);
        EXPECT_EQ(e.stato, 0) << e.err;
        recordOnesto(e.out);
        // Latency, one second of test, then at most the grace period or the wait for
        // the count, whichever the case costs.
        EXPECT_LT(e.durata, prova::entro(0ms, 12s));
        // The client counted what the server sent, and at least what it read: a count
        // that is junk or larger than what was written corrects nothing.
        s.porta.tcp->ferma();
        std::int64_t inviati = 0, ricevuti = 0;
        for (const auto& f : s.porta.tcp->flussi()) {
            inviati += f.inviati;
            ricevuti += f.ricevuti;
        }
        const auto j = nlohmann::json::parse(e.out, nullptr, false);
        if (std::string_view(c.solo) == "-download-only") {
            EXPECT_EQ(j.value("byte_scaricati", std::int64_t{-1}), inviati);
        } else {
            EXPECT_GT(ricevuti, 0);
            EXPECT_GE(j.value("byte_inviati", std::int64_t{-1}), ricevuti);
        }
    }
}

// What a UDP responder can throw at the client besides its answers. The run either ends
// with a record of finite numbers or with the fatal message, in bounded time.
TEST(GrezzoOstile, UdpFloodsAndOversizedDatagrams) {
    struct caso {
        const char* nome;
        const char* solo;  // the direction the case concerns, or both
        // Called for every packet from the client, decoded and as sent, with a generator
        // of junk.
        std::function<void(const Pacchetto&, const ottetti&, risposte&, std::mt19937&)>
            comportamento;
        bool puoFallire;  // the flood may cost the end exchange all its attempts
    };
    // Answers 'D' with a clean download of n datagrams and 'F' with a plausible count.
    const auto onesto = [](const Pacchetto& p, risposte& r, std::uint64_t caricati) {
        if (p.Tipo == 'D') {
            for (std::uint64_t i = 0; i < 200; ++i) r.invia(pacchetto('D', i));
        }
        if (p.Tipo == 'F') r.invia(prova::rispostaConto({caricati, 0, 0, 1000, caricati * 1400}));
    };
    const std::vector<caso> casi{
        {"junk and stray sequences around every echo", "",
         [&](const Pacchetto& p, const ottetti& d, risposte& r, std::mt19937& g) {
             if (p.Tipo == 'P') {
                 for (int i = 0; i < 30; ++i) {
                     r.invia(spazzatura(g, g() % 1500));
                     r.invia(pacchetto('P', p.Sequenza + 1 + g() % 1000));
                     r.invia(pacchetto('P', Massimo - i));
                 }
                 r.invia(d);
                 return;
             }
             onesto(p, r, 900);
         },
         false},
        {"download mixed with junk, absurd sequences and 64 KiB datagrams", "-download-only",
         [&](const Pacchetto& p, const ottetti& d, risposte& r, std::mt19937& g) {
             if (p.Tipo == 'P') return eco(d, r);
             if (p.Tipo == 'D') {
                 for (std::uint64_t i = 0; i < 300; ++i) {
                     r.invia(pacchetto('D', i, i % 3 == 0 ? 65507 : 1400));
                     r.invia(spazzatura(g, g() % 65507));
                     if (i % 50 == 0) r.invia(pacchetto('D', Massimo - i));
                 }
                 return;
             }
             onesto(p, r, 900);
         },
         false},
        {"send times at the ends of the clock", "-download-only",
         [&](const Pacchetto& p, const ottetti& d, risposte& r, std::mt19937&) {
             if (p.Tipo == 'P') return eco(d, r);
             if (p.Tipo == 'D') {
                 const std::int64_t istanti[] = {std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max(), 0, -1};
                 for (std::uint64_t i = 0; i < 200; ++i) {
                     r.invia(prova::datagramma(Pacchetto{'D', i, istanti[i % 4], 0, 0ns}));
                 }
                 return;
             }
             onesto(p, r, 900);
         },
         false},
        {"upload answered with a flood of junk", "-upload-only",
         [&](const Pacchetto& p, const ottetti& d, risposte& r, std::mt19937& g) {
             if (p.Tipo == 'P') return eco(d, r);
             if (p.Tipo == 'U' || p.Tipo == 'F') {
                 for (int i = 0; i < 3; ++i) r.invia(spazzatura(g, 1 + g() % 1400));
                 r.invia(pacchetto('U', p.Sequenza + 1000));
             }
             onesto(p, r, 900);
         },
         true},
        {"count reply in a 64 KiB datagram", "-upload-only",
         [&](const Pacchetto& p, const ottetti& d, risposte& r, std::mt19937&) {
             if (p.Tipo == 'P') return eco(d, r);
             if (p.Tipo == 'F') {
                 auto c = prova::rispostaConto({900, 0, 0, 1000, 900 * 1400});
                 c.resize(65507, 0xAB);
                 r.invia(std::move(c));
                 return;
             }
             onesto(p, r, 900);
         },
         false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        std::mt19937 generatore(7);
        serverGrezzo s([](flussoFinto&) {},
                       [&](const ottetti& d, risposte& r) {
                           if (const auto p = protocollo::Leggi(d)) {
                               c.comportamento(*p, d, r, generatore);
                           }
                       });
        ASSERT_TRUE(s.info);
        std::vector<std::string> argomenti{"-server", s.info->url(), "-mode", "udp",  "-time",
                                           "1",       "-rate",       "1",     "-json"};
        if (*c.solo != '\0') argomenti.push_back(c.solo);
        const auto e = prova::eseguiClient(argomenti, 30s);
        // Echo, a second each way, the download's wait and at most three attempts at the
        // count.
        EXPECT_LT(e.durata, prova::entro(0ms, 10s));
        if (e.stato == 1 && c.puoFallire) {
            EXPECT_EQ(e.err,
                      "\n  error: UDP test failed: the server did not send back the "
                      "packet count\n\n");
            EXPECT_EQ(e.out, "");
            continue;
        }
        ASSERT_EQ(e.stato, 0) << e.err;
        recordOnesto(e.out);
        const auto j = nlohmann::json::parse(e.out);
        EXPECT_GT(j.at("latenza_min_ms").get<double>(), 0) << "the echo got through";
    }
}

// A count reply made of extreme values: the figures are large but finite, in the record
// and on the screen, and the loss stays within 0 to 100.
TEST(GrezzoOstile, CountReplyWithAbsurdValues) {
    const std::uint64_t meta = std::uint64_t{1} << 63;
    const std::vector<protocollo::Conto> conti{
        {Massimo, Massimo, Massimo, Massimo, Massimo},
        {meta, 0, meta, meta, meta},
        {0, 0, Massimo, Massimo - 1, 0},
        {1, Massimo, 0, meta + 12345, Massimo},
    };
    for (std::size_t i = 0; i < conti.size(); ++i) {
        for (const bool json : {true, false}) {
            SCOPED_TRACE(std::to_string(i) + (json ? " -json" : ""));
            serverGrezzo s([](flussoFinto&) {},
                           [&](const ottetti& d, risposte& r) {
                               const auto p = protocollo::Leggi(d);
                               if (p && p->Tipo == 'P') r.invia(d);
                               if (p && p->Tipo == 'F') r.invia(prova::rispostaConto(conti[i]));
                           });
            ASSERT_TRUE(s.info);
            std::vector<std::string> argomenti{"-server", s.info->url(), "-mode",
                                               "udp",     "-time",       "1",
                                               "-rate",   "1",           "-upload-only"};
            if (json) argomenti.push_back("-json");
            const auto e = prova::eseguiClient(argomenti, 30s);
            ASSERT_EQ(e.stato, 0) << e.err;
            EXPECT_LT(e.durata, prova::entro(0ms, 8s));
            if (json) {
                recordOnesto(e.out);
                const auto j = nlohmann::json::parse(e.out);
                // A loss of 0 is left out of the record.
                const double perdita = j.value("perdita_upload_pct", 0.0);
                EXPECT_GE(perdita, 0);
                EXPECT_LE(perdita, 100);
            } else {
                EXPECT_EQ(e.out.find("nan"), std::string::npos) << e.out;
                EXPECT_EQ(e.out.find(" inf"), std::string::npos) << e.out;
                EXPECT_NE(e.out.find("upload"), std::string::npos) << e.out;
            }
        }
    }
}

}  // namespace
