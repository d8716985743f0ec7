/*
 * Samples a byte count on each tick until the context ends, shows the rate along the way and
 * returns the final one in Mbit/s. Both sorveglia overloads end in one monitor object, the atomic
 * counter being wrapped in a function first. The first tick at or past the warm-up fixes a cut, a
 * moment and the count read then, and rates from there on leave out what came before it.
 */
#include "zorarezo/misure/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "zorarezo/base/stampa.hpp"
#include "zorarezo/base/ticker.hpp"

namespace zorarezo {
namespace {

using namespace std::chrono;

constexpr auto spanMinimo = milliseconds(300);
constexpr auto intervalloRighe = seconds(1);
constexpr int celle = 24;

double secondi(nanoseconds d) {
    // Whole seconds and remainder are converted apart: 2.5 s becomes 2 + 500,000,000 / 1e9.
    const auto interi = duration_cast<seconds>(d);
    return static_cast<double>(interi.count()) + static_cast<double>((d - interi).count()) / 1e9;
}

std::string direzioneLarga(direzione d) {
    std::string t(testoDirezione(d));
    // Pads to a fixed width so the rates line up; a longer text would be cut.
    t.resize(9, ' ');
    return t;
}

class monitor {
  public:
    monitor(const contesto& ctx, const std::function<std::int64_t()>& progresso,
            const parametriMonitor& p, uscita& out)
        : ctx_(ctx), progresso_(progresso), p_(p), out_(out), inizio_(p.ora()) {}

    double esegui() {
        ticker battiti(p_.tick);
        // A tick carries the moment it fired, not the one it was due: the seconds of a
        // plain line that fell due on a half second would otherwise round to even, 0.5
        // to 0 and 2.5 to 2.
        while (!ctx_.attendi(battiti.prossimo())) {
            battiti.prendi();
            battito(p_.ora());
        }
        return fine();
    }

  private:
    void battito(orologio::time_point t) {
        const double trascorso = secondi(t - inizio_);
        const std::int64_t letti = progresso_();
        // A warm-up of 0 cuts at the first tick, not at the start.
        if (!taglio_ && t - inizio_ >= taglioRiscaldamento(p_.riscaldamento)) {
            taglio_ = t;
            byteAlTaglio_ = letti;
        }
        // Only after the cut is settled: a JSON run prints nothing, yet its final rate must leave
        // out the warm-up too.
        if (p_.json) return;
        const auto da = taglio_.value_or(inizio_);
        const auto span = t - da;
        // The span restarts from zero at the cut, so live output pauses there until 300 ms have
        // built up again.
        if (span < spanMinimo) return;
        const double mbit = velocita(letti - byteAlTaglio_, span);
        if (p_.console) {
            // The bar follows the whole test, warm-up included, unlike the rate beside it.
            const double frazione = trascorso / static_cast<double>(p_.durata);
            out_.scrivi("\r  " + direzioneLarga(p_.d) + " " + formatta(mbit) + "  " +
                        barra(frazione));
        } else if (!ultimaRiga_ || t - *ultimaRiga_ >= intervalloRighe) {
            char sec[64];
            std::snprintf(sec, sizeof sec, "%.0f", trascorso);
            out_.scrivi("  " + direzioneLarga(p_.d) + " " + formatta(mbit) + "  (" + sec + " s)\n");
            ultimaRiga_ = t;
        }
    }

    double fine() {
        const auto adesso = p_.ora();
        // If no tick reached the warm-up, byteAlTaglio_ is still 0 and the rate covers the whole
        // run.
        const auto da = taglio_.value_or(inizio_);
        const double mbit = velocita(progresso_() - byteAlTaglio_, adesso - da);
        if (!p_.json) {
            if (p_.console) out_.scrivi("\r");
            // The bar and the two spaces before it take 26 columns, so 30 blanks wipe them from
            // the console line.
            out_.scrivi("  " + direzioneLarga(p_.d) + " " + formatta(mbit) + std::string(30, ' ') +
                        "\n");
        }
        return mbit;
    }

    // The monitor owns none of these four; they must outlive esegui().
    const contesto& ctx_;
    const std::function<std::int64_t()>& progresso_;
    const parametriMonitor& p_;
    uscita& out_;
    const orologio::time_point inizio_;
    std::optional<orologio::time_point> taglio_;
    std::int64_t byteAlTaglio_ = 0;
    std::optional<orologio::time_point> ultimaRiga_;
};

}  // namespace

double velocita(std::int64_t byte, std::chrono::nanoseconds durata) {
    // 125,000,000 bytes in 1 s give 1000 Mbit/s; an empty or negative span gives 0.
    if (durata.count() <= 0) return 0;
    return static_cast<double>(byte) * 8 / secondi(durata) / 1'000'000;
}

std::string barra(double frazione) {
    if (frazione > 1) frazione = 1;
    // NaN and negative fractions leave every cell empty.
    const double prodotto = frazione * celle;
    // Rounds down: 0.5 fills 12 cells, while 0.03 gives 0.72 and fills none.
    const int piene = prodotto >= 1 ? static_cast<int>(prodotto) : 0;
    std::string t;
    for (int i = 0; i < celle; ++i) t += i < piene ? "\xE2\x96\x88" : "\xC2\xB7";
    return t;
}

nanoseconds taglioRiscaldamento(double riscaldamento) {
    // Tested first, since NaN would pass the next comparison and reach the conversion; max() puts
    // the cut out of reach.
    if (std::isnan(riscaldamento)) return nanoseconds::max();
    if (riscaldamento <= 0) return nanoseconds(0);
    // Beyond a century the cut is never reached anyway; the bound keeps the conversion to
    // nanoseconds in range.
    return duration_cast<nanoseconds>(duration<double>(std::min(riscaldamento, 3.2e9)));
}

double sorveglia(const contesto& ctx, const std::atomic<std::int64_t>& contatore,
                 const parametriMonitor& p, uscita& out) {
    // A named local, because the monitor keeps only a reference to the function.
    const std::function<std::int64_t()> progresso = [&contatore] {
        return contatore.load(std::memory_order_relaxed);
    };
    return sorveglia(ctx, progresso, p, out);
}

double sorveglia(const contesto& ctx, const std::function<std::int64_t()>& progresso,
                 const parametriMonitor& p, uscita& out) {
    return monitor(ctx, progresso, p, out).esegui();
}

}  // namespace zorarezo
