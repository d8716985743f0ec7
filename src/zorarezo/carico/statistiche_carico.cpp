/*
 * Reduces the samples of one load direction to its figures. riassumiCarico takes percentiles from
 * a sorted copy, subtracts the idle median and has votoDa grade the difference, while rpm works
 * from trimmed means of the same samples. No state is kept between calls.
 */
#include "zorarezo/carico/statistiche_carico.hpp"

#include <algorithm>
#include <cmath>

namespace zorarezo {
namespace {

std::vector<double> ordinati(std::span<const double> campioni) {
    std::vector<double> o(campioni.begin(), campioni.end());
    std::sort(o.begin(), o.end());
    return o;
}

}  // namespace

double mediaTroncata(std::span<const double> campioni) {
    const auto o = ordinati(campioni);
    if (o.empty()) return 0;
    const double soglia = percentileOrdinati(o, 0.95);
    double somma = 0;
    std::size_t n = 0;
    for (double c : o) {
        // Ascending order lets the first sample above the threshold end the sum; samples equal to
        // it still count.
        if (c > soglia) break;
        somma += c;
        ++n;
    }
    return somma / static_cast<double>(n);  // n ≥ 1: the threshold is one of the samples
}

double rpm(const campioniCarico& c) {
    if (c.propri.empty()) return 0;
    double ms = 0;
    if (c.estranee) {
        if (c.connessione.empty() || c.richiesta.empty()) return 0;
        // Stage means of 20, 40 and 60 ms with a ping mean of 40 ms give 120 / 6 + 40 / 2 = 40 ms,
        // hence 1500 round trips per minute.
        ms = (mediaTroncata(c.connessione) + mediaTroncata(c.cifratura) +
              mediaTroncata(c.richiesta)) /
                 6 +
             mediaTroncata(c.propri) / 2;
    } else {
        ms = mediaTroncata(c.propri);
    }
    // A round trip faster than the clock can tell is not infinitely responsive, just
    // unmeasured.
    return ms > 0 ? 60000 / ms : 0;
}

voto votoDa(double aumento) {
    if (aumento < 5) return voto::Apiu;
    if (aumento < 30) return voto::A;
    if (aumento < 60) return voto::B;
    if (aumento < 200) return voto::C;
    if (aumento < 400) return voto::D;
    return voto::F;  // NaN too: every comparison above was false
}

std::string_view testoVoto(voto v) {
    switch (v) {
        case voto::Apiu:
            return "A+";
        case voto::A:
            return "A";
        case voto::B:
            return "B";
        case voto::C:
            return "C";
        case voto::D:
            return "D";
        case voto::F:
            break;
    }
    return "F";
}

voto peggiore(voto a, voto b) {
    // Relies on the enumerators being declared from best to worst, so the larger value is the
    // poorer grade.
    return std::max(a, b);
}

figureCarico riassumiCarico(const campioniCarico& c, double medianaRiposo) {
    figureCarico f;
    f.inviate = c.inviate;
    f.perse = c.perse;
    f.ritrasmesse = c.ritrasmesse;
    f.riposo = medianaRiposo;
    // With no round trip the counts and the idle median still go back, and the grade keeps its
    // default F.
    if (c.propri.empty()) return f;
    f.risposte = true;
    const auto o = ordinati(c.propri);
    f.mediana = percentileOrdinati(o, 0.5);
    f.p90 = percentileOrdinati(o, 0.9);
    f.p99 = percentileOrdinati(o, 0.99);
    f.aumento = f.mediana - medianaRiposo;
    f.rpm = rpm(c);
    f.v = votoDa(f.aumento);
    return f;
}

}  // namespace zorarezo
