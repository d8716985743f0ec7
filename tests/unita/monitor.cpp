// The throughput monitor with a shortened tick: where the warm-up cut falls, when live lines
// appear and how they look on a console and elsewhere, and the final line and rate.
#include "zorarezo/misure/monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zorarezo/base/stampa.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using zorarezo::direzione;
using zorarezo::orologio;

const std::string piena = "\xE2\x96\x88";
const std::string vuota = "\xC2\xB7";

std::string barraDi(int piene) {
    std::string t;
    for (int i = 0; i < 24; ++i) t += i < piene ? piena : vuota;
    return t;
}

std::string rigaFinale(direzione d, double mbit) {
    std::string nome(zorarezo::testoDirezione(d));
    nome.resize(9, ' ');
    return "  " + nome + " " + zorarezo::formatta(mbit) + std::string(30, ' ') + "\n";
}

// Records when each text was written, counted from just before the monitor started, and,
// given the monitor's clock readings, the last one it had taken by then (counted from its
// first): the tick that wrote the text, as the monitor saw it.
class uscitaCronometrata final : public zorarezo::uscita {
  public:
    using letture = std::shared_ptr<const std::vector<orologio::time_point>>;
    explicit uscitaCronometrata(orologio::time_point inizio, letture viste = nullptr)
        : inizio_(inizio), viste_(std::move(viste)) {}
    void scrivi(std::string_view testo) override {
        milliseconds lettura{-1};
        if (viste_ && !viste_->empty()) {
            lettura = duration_cast<milliseconds>(viste_->back() - viste_->front());
        }
        scritture.push_back(
            {duration_cast<milliseconds>(orologio::now() - inizio_), lettura, std::string(testo)});
    }
    struct scrittura {
        milliseconds quando;
        milliseconds lettura;
        std::string testo;
    };
    std::vector<scrittura> scritture;

  private:
    orologio::time_point inizio_;
    letture viste_;
};

struct esecuzione {
    double mbit;
    duration<double> durata;
    std::vector<uscitaCronometrata::scrittura> scritture;
};

// The monitor's own clock in a test: readings from a script, or the real clock seen
// through a filter, with every reading kept.
struct orologioProva {
    std::function<orologio::time_point(orologio::time_point reale, std::size_t indice)> lettura;
    std::shared_ptr<std::vector<orologio::time_point>> letture =
        std::make_shared<std::vector<orologio::time_point>>();

    std::function<orologio::time_point()> ora() const {
        return [lettura = lettura, letture = letture] {
            const auto t = lettura(orologio::now(), letture->size());
            letture->push_back(t);
            return t;
        };
    }
};

// The real clock as it is.
orologioProva reale() {
    return {[](orologio::time_point t, std::size_t) { return t; }};
}

// A clock that moves one step per reading from the first, whatever the real clock does:
// which tick takes the cut then depends on the warm-up alone, not on how late a busy
// machine (or an emulator) handles the ticks.
orologioProva aPassi(milliseconds passo) {
    auto origine = std::make_shared<orologio::time_point>();
    return {[origine, passo](orologio::time_point t, std::size_t indice) {
        if (indice == 0) *origine = t;
        return *origine + passo * static_cast<int>(indice);
    }};
}

// The real clock cut down to the tick grid from the monitor's start: a tick reads the moment
// it fell due however late it was handled, so rules about whole tick spans hold exactly.
orologioProva aGriglia(milliseconds tick) {
    auto origine = std::make_shared<orologio::time_point>();
    return {[origine, tick](orologio::time_point t, std::size_t indice) {
        if (indice == 0) *origine = t;
        return *origine + (t - *origine) / tick * tick;
    }};
}

struct prova {
    milliseconds durata = 400ms;  // of the test context
    std::int64_t secondi = 1;     // the duration the monitor is told, for the bar
    double riscaldamento = 0;
    bool json = false;
    bool console = false;
    milliseconds tick = 50ms;
    direzione d = direzione::giu;
    std::int64_t byteIniziali = 0;
    orologioProva ora = reale();
};

esecuzione esegui(const prova& p, std::atomic<std::int64_t>& contatore) {
    const auto inizio = orologio::now();
    uscitaCronometrata out(inizio, p.ora.letture);
    const auto ctx = zorarezo::contesto::tra(p.durata);
    const double mbit = zorarezo::sorveglia(
        ctx, contatore, {p.d, p.secondi, p.riscaldamento, p.json, p.console, p.tick, p.ora.ora()},
        out);
    return {mbit, orologio::now() - inizio, out.scritture};
}

esecuzione esegui(const prova& p) {
    std::atomic<std::int64_t> contatore{p.byteIniziali};
    return esegui(p, contatore);
}

// Bytes that were there before the first tick are warm-up whenever a cut is taken, so the
// rate tells exactly whether one was: 0 with a cut, everything over the monitor's own span
// from its start to its end without. The span is the monitor's clock readings, not the
// test's, which a busy machine may set apart by more than any margin.
TEST(Monitor, WarmUpCut) {
    constexpr std::int64_t byte = 1'000'000;
    struct caso {
        double riscaldamento;
        bool json;
        bool taglio;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each reading is 100 ms after the one before, so the first tick reads 0.1 s: a warm-up
    // of exactly that cuts there, and one longer than the 400 ms context could ever read
    // (a tick every 50 ms at most) never cuts.
    for (const auto& c : {caso{0, false, true}, caso{-1, false, true}, caso{0.1, false, true},
                          caso{5, false, false}, caso{nan, false, false}, caso{0, true, true},
                          caso{5, true, false}}) {
        SCOPED_TRACE("warm-up " + std::to_string(c.riscaldamento) + (c.json ? ", JSON" : ""));
        prova p;
        p.riscaldamento = c.riscaldamento;
        p.json = c.json;
        p.byteIniziali = byte;
        p.ora = aPassi(100ms);
        const auto e = esegui(p);
        const auto& letture = *p.ora.letture;
        ASSERT_GE(letture.size(), 2u);
        if (c.taglio) {
            ASSERT_GE(letture.size(), 3u) << "the start, a tick and the end";
            EXPECT_EQ(e.mbit, 0);
        } else {
            EXPECT_EQ(e.mbit, zorarezo::velocita(byte, letture.back() - letture.front()));
        }
        if (c.json) {
            EXPECT_TRUE(e.scritture.empty());
        } else {
            ASSERT_FALSE(e.scritture.empty());
            EXPECT_EQ(e.scritture.back().testo, rigaFinale(direzione::giu, e.mbit));
        }
    }
}

// Bytes moved after the cut make the rate; the time before the cut is left out of it too.
// The cut is the first tick, read at the moment it fired; the bytes come only once the
// second tick has been read, so that the cut cannot have counted any of them however late
// a busy machine handles the ticks.
TEST(Monitor, RateAfterTheCutCountsOnlyTheMeasuredPart) {
    std::atomic<std::int64_t> contatore{5'000'000};  // warm-up bytes, left out
    std::atomic<bool> dopoIlTaglio{false};
    prova p;
    p.durata = 500ms;
    p.json = true;
    p.ora = {[&dopoIlTaglio](orologio::time_point t, std::size_t indice) {
        if (indice == 2) dopoIlTaglio = true;
        return t;
    }};
    std::jthread flusso([&](std::stop_token fermo) {
        while (!dopoIlTaglio && !fermo.stop_requested()) std::this_thread::sleep_for(1ms);
        contatore += 1'000'000;
    });
    const auto e = esegui(p, contatore);
    const auto& letture = *p.ora.letture;
    ASSERT_GE(letture.size(), 4u) << "the start, two ticks and the end";
    EXPECT_EQ(e.mbit, zorarezo::velocita(1'000'000, letture.back() - letture[1]));
}

// No live rate over less than 300 ms: from the start without a cut, from the cut with one.
// The tick that writes the first live line is the first whose reading is 300 ms past the
// start or the cut, read from the monitor's own grid readings: a busy machine may hand a
// tick over late, and then the rule moves to a later tick with it, never to an earlier one.
TEST(Monitor, FirstLiveLineAfterThreeHundredMilliseconds) {
    struct caso {
        double riscaldamento;
    };
    for (const bool console : {false, true}) {
        for (const auto& c : {caso{5}, caso{0}, caso{0.15}}) {
            SCOPED_TRACE(std::string(console ? "console" : "file") + ", warm-up " +
                         std::to_string(c.riscaldamento));
            prova p;
            p.durata = 600ms;
            p.tick = 100ms;
            p.ora = aGriglia(p.tick);
            p.riscaldamento = c.riscaldamento;
            p.console = console;
            const auto e = esegui(p);
            ASSERT_GE(e.scritture.size(), console ? 3u : 2u);
            const auto& primo = e.scritture.front();
            if (console) {
                EXPECT_TRUE(primo.testo.starts_with("\r  download ")) << primo.testo;
            } else {
                EXPECT_TRUE(primo.testo.ends_with(" s)\n")) << primo.testo;
            }
            // Tick readings since the start: the first reading is the start itself.
            std::vector<milliseconds> ticks;
            const auto& letture = *p.ora.letture;
            for (std::size_t i = 1; i < letture.size(); ++i) {
                ticks.push_back(duration_cast<milliseconds>(letture[i] - letture.front()));
            }
            const auto primoDa = [&](milliseconds da) {
                for (const auto t : ticks) {
                    if (t >= da) return t;
                }
                return milliseconds::max();
            };
            const milliseconds taglio =
                c.riscaldamento >= 1
                    ? 0ms
                    : primoDa(duration_cast<milliseconds>(duration<double>(c.riscaldamento)));
            EXPECT_EQ(primo.lettura, primoDa(taglio + 300ms));
            // Without a late tick: 300 ms with no cut, 400 ms after a cut at the first tick,
            // 500 ms after one at the second.
            EXPECT_GE(primo.lettura, c.riscaldamento >= 1 ? 300ms : 400ms);
        }
    }
}

// On a file or a pipe: plain lines at least a second apart, seconds since the start, no bar,
// no carriage return, and the final line with its 30 blanks.
TEST(Monitor, PlainLinesAtMostOneASecond) {
    prova p;
    p.durata = 2400ms;
    p.secondi = 2;
    p.riscaldamento = 5;
    p.d = direzione::su;
    p.byteIniziali = 1'000'000;
    const auto e = esegui(p);
    ASSERT_GE(e.scritture.size(), 3u);
    const auto vive = std::vector(e.scritture.begin(), e.scritture.end() - 1);
    EXPECT_GE(vive.size(), 2u);
    EXPECT_LE(vive.size(), 3u);
    for (std::size_t i = 0; i < vive.size(); ++i) {
        SCOPED_TRACE(vive[i].testo);
        EXPECT_TRUE(vive[i].testo.starts_with("  upload    ")) << "direction padded to 9";
        EXPECT_TRUE(vive[i].testo.ends_with("  (" + std::to_string(i) + " s)\n"));
        EXPECT_NE(vive[i].testo.find(" Mbit/s"), std::string::npos);
        EXPECT_EQ(vive[i].testo.find('\r'), std::string::npos);
        EXPECT_EQ(vive[i].testo.find(vuota), std::string::npos);
        if (i > 0) {
            EXPECT_GE(vive[i].quando - vive[i - 1].quando, 950ms);
        }
    }
    EXPECT_EQ(e.scritture.back().testo, rigaFinale(direzione::su, e.mbit));
}

// A plain line shows the seconds from the start to the moment its tick fired. Ticks that
// fall due on half seconds and fire a little later show 1, 2, 3: the moments they were due
// would round to even, 0, 2, 2. The live rate spans the same moments.
TEST(Monitor, PlainLinesShowTheTicksFiringTime) {
    constexpr std::int64_t byte = 1'000'000;
    // The start, then one reading per tick and the end: 0.5004 s, 1.5004 s, 2.5004 s...
    orologioProva copione{[](orologio::time_point t, std::size_t indice) {
        static_cast<void>(t);
        const auto origine = orologio::time_point(24h);
        if (indice == 0) return origine;
        return origine + milliseconds(1000 * indice - 500) + microseconds(400);
    }};
    prova p;
    p.durata = 200ms;
    p.tick = 5ms;
    p.riscaldamento = 1e9;
    p.byteIniziali = byte;
    p.ora = copione;
    const auto e = esegui(p);
    const auto& letture = *copione.letture;
    ASSERT_GE(e.scritture.size(), 3u) << "at least two ticks in 200 ms";
    for (std::size_t i = 0; i + 1 < e.scritture.size(); ++i) {
        const auto mbit = zorarezo::velocita(byte, letture[i + 1] - letture[0]);
        EXPECT_EQ(e.scritture[i].testo, "  download  " + zorarezo::formatta(mbit) + "  (" +
                                            std::to_string(i + 1) + " s)\n");
    }
    EXPECT_EQ(letture.size(), e.scritture.size() + 1) << "every tick printed, and the end";
    EXPECT_EQ(e.mbit, zorarezo::velocita(byte, letture.back() - letture.front()));
}

// On a console every live line overwrites the last and carries the bar, which fills with the
// time since the start over the duration; the final line follows a lone carriage return.
TEST(Monitor, ConsoleLinesOverwriteThemselvesAndFillTheBar) {
    prova p;
    p.durata = 700ms;
    p.secondi = 1;
    p.riscaldamento = 5;
    p.console = true;
    p.byteIniziali = 1'000'000;
    const auto e = esegui(p);
    ASSERT_GE(e.scritture.size(), 4u);
    const auto n = e.scritture.size();
    EXPECT_EQ(e.scritture[n - 2].testo, "\r");
    EXPECT_EQ(e.scritture[n - 1].testo, rigaFinale(direzione::giu, e.mbit));
    int primaPiene = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        const auto& t = e.scritture[i].testo;
        SCOPED_TRACE(t);
        ASSERT_TRUE(t.starts_with("\r  download "));
        EXPECT_EQ(t.find('\n'), std::string::npos);
        // "\r  download  " + 15 characters of rate + two blanks + 24 cells.
        const auto resto = t.substr(13 + zorarezo::formatta(0).size());
        ASSERT_TRUE(resto.starts_with("  "));
        const auto cella = resto.substr(2);
        int piene = 0;
        while (cella.compare(static_cast<std::size_t>(piene) * 3, 3, piena) == 0) ++piene;
        EXPECT_EQ(cella, barraDi(piene));
        // Ticks from 300 ms to 650 ms of a 1-second duration: 7 to 15 cells, never fewer
        // than before.
        EXPECT_GE(piene, 7);
        EXPECT_LE(piene, 16);
        EXPECT_GE(piene, primaPiene);
        primaPiene = piene;
    }
}

TEST(Monitor, ContextAlreadyEnded) {
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "file");
        std::atomic<std::int64_t> contatore{3'000'000};
        uscitaCronometrata out(orologio::now());
        const zorarezo::contesto finito(orologio::now() - 1s);
        const auto inizio = orologio::now();
        const double mbit = zorarezo::sorveglia(finito, contatore,
                                                {direzione::giu, 10, 0, false, console, 10ms}, out);
        const auto durata = duration<double>(orologio::now() - inizio).count();
        // All bytes since the start, over the little time since the start: no cut was taken.
        EXPECT_GE(mbit, 24.0 / durata);
        std::vector<std::string> attese;
        if (console) attese.push_back("\r");
        attese.push_back(rigaFinale(direzione::giu, mbit));
        std::vector<std::string> scritte;
        for (const auto& s : out.scritture) scritte.push_back(s.testo);
        EXPECT_EQ(scritte, attese);
    }
}

TEST(Monitor, NoBytesGiveZero) {
    prova p;
    p.durata = 300ms;
    p.riscaldamento = 5;
    const auto e = esegui(p);
    EXPECT_EQ(e.mbit, 0);
    EXPECT_EQ(e.scritture.back().testo, rigaFinale(direzione::giu, 0));
}

TEST(Barra, CellsForAFraction) {
    struct caso {
        double frazione;
        int piene;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : {caso{0.5, 12}, caso{0.99, 23}, caso{1, 24}, caso{1.5, 24}, caso{inf, 24},
                          caso{0.05, 1}, caso{0.04, 0}, caso{0, 0}, caso{-0.5, 0}, caso{-inf, 0},
                          caso{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        EXPECT_EQ(zorarezo::barra(c.frazione), barraDi(c.piene)) << c.frazione;
    }
}

TEST(Velocita, BytesOverTheSpan) {
    EXPECT_DOUBLE_EQ(zorarezo::velocita(1'250'000, 1s), 10);
    EXPECT_DOUBLE_EQ(zorarezo::velocita(1'250'000, 500ms), 20);
    EXPECT_DOUBLE_EQ(zorarezo::velocita(3'000'000'000, 2500ms), 9600);
    EXPECT_EQ(zorarezo::velocita(1'250'000, 0ns), 0);
    EXPECT_EQ(zorarezo::velocita(1'250'000, -1s), 0);
    EXPECT_EQ(zorarezo::velocita(0, 1s), 0);
}

}  // namespace
