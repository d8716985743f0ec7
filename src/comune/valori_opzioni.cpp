/*
 * Parses option values strictly and words the complaints about them. The readers return nullopt
 * without a reason, leaving the message to the caller.
 */
#include "comune/valori_opzioni.hpp"

#include <charconv>

namespace zorarezo::lunghe {

std::string sbagliato(std::string_view nome, std::string_view testo, std::string_view atteso) {
    return "invalid value \"" + std::string(testo) + "\" for --" + std::string(nome) + ": " +
           std::string(atteso);
}

std::string unaTra(std::span<const std::string_view> parole) {
    std::string testo = "expected ";
    for (std::size_t i = 0; i < parole.size(); ++i) {
        // Three words give "expected a, b or c", two give "expected a or b", and a single one gets
        // no separator.
        if (i > 0) testo += i + 1 == parole.size() ? " or " : ", ";
        testo += parole[i];
    }
    return testo;
}

std::optional<std::int64_t> leggiIntero(std::string_view testo, std::int64_t minimo,
                                        std::int64_t massimo) {
    std::int64_t v = 0;
    const auto* fine = testo.data() + testo.size();
    const auto [p, ec] = std::from_chars(testo.data(), fine, v);
    // The whole text must be consumed, so "12x" fails, as does a leading space or plus sign;
    // overflow shows in `ec`. Both bounds are allowed values.
    if (testo.empty() || ec != std::errc{} || p != fine || v < minimo || v > massimo) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> leggiDecimale(std::string_view testo, intervallo limiti) {
    double v = 0;
    const auto* fine = testo.data() + testo.size();
    const auto [p, ec] = std::from_chars(testo.data(), fine, v);
    // from_chars accepts "inf" and "nan", and a NaN would pass each range comparison below, since
    // those are false for it.
    if (testo.empty() || ec != std::errc{} || p != fine || !std::isfinite(v)) return std::nullopt;
    if (v < limiti.minimo || v > limiti.massimo) return std::nullopt;
    if (limiti.minimoEscluso && v == limiti.minimo) return std::nullopt;
    return v;
}

}  // namespace zorarezo::lunghe
