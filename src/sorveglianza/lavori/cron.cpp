/*
 * Parses a five-field schedule into one bitset per field, and tests days against the result. The
 * text is cut at blanks and tabs, then each field at its commas, and every item sets the bits of
 * its range. The first bad field ends the parse with its message, so a half-filled expression is
 * never returned. The day test also needs the two flags that tell a plain "*" from a restricted
 * day field.
 */
#include "sorveglianza/lavori/cron.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace zorarezo::sorveglianza {
namespace {

// The pieces are views into `t`, valid only while its text lives. With `saltaVuoti` false an empty
// text still gives one empty piece.
std::vector<std::string_view> dividi(std::string_view t, char sep, bool saltaVuoti) {
    std::vector<std::string_view> o;
    while (true) {
        const auto p = t.find(sep);
        const auto pezzo = t.substr(0, p);
        if (!saltaVuoti || !pezzo.empty()) o.push_back(pezzo);
        if (p == std::string_view::npos) return o;
        t.remove_prefix(p + 1);
    }
}

std::optional<int> numero(std::string_view t) {
    int v = 0;
    const auto [fine, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole piece must be a number: "5x" stops before the end and is refused.
    if (t.empty() || ec != std::errc{} || fine != t.data() + t.size()) return std::nullopt;
    return v;
}

// Sets the bits of one field; `minimo` and `massimo` bound its values. Returns an error
// text, empty when the field is good.
template <std::size_t N>
std::string campo(std::string_view testo, int minimo, int massimo, std::bitset<N>& bit, bool& tutto,
                  std::string_view nome) {
    const std::string sbagliato = "invalid " + std::string(nome) + " field \"" +
                                  std::string(testo) + "\": values go from " +
                                  std::to_string(minimo) + " to " + std::to_string(massimo);
    tutto = testo == "*";
    // Empty items are kept, so that "1,,2" fails in numero instead of passing as "1,2".
    for (const auto voce : dividi(testo, ',', false)) {
        std::string_view intervallo = voce;
        int passo = 1;
        if (const auto barra = voce.find('/'); barra != std::string_view::npos) {
            const auto p = numero(voce.substr(barra + 1));
            if (!p || *p < 1 || *p > massimo) return sbagliato;
            passo = *p;
            intervallo = voce.substr(0, barra);
        }
        int da = minimo;
        int a = massimo;
        if (intervallo != "*") {
            const auto trattino = intervallo.find('-');
            const auto inizio = numero(intervallo.substr(0, trattino));
            if (!inizio) return sbagliato;
            da = *inizio;
            if (trattino != std::string_view::npos) {
                const auto fine = numero(intervallo.substr(trattino + 1));
                if (!fine) return sbagliato;
                a = *fine;
            } else if (passo == 1) {
                a = da;  // "10/5" runs from 10 to the end; plain "10" is 10 alone
            }
        }
        // Checked before any bit is set, as bitset::set throws beyond its size. A range cannot
        // wrap: "22-2" is refused.
        if (da < minimo || a > massimo || da > a) return sbagliato;
        // Steps count from the start of the range, not from zero: "10-40/15" sets 10, 25 and 40.
        for (int v = da; v <= a; v += passo) bit.set(static_cast<std::size_t>(v));
    }
    return {};
}

}  // namespace

std::variant<espressioneCron, erroreCron> leggiCron(std::string_view testo) {
    std::vector<std::string_view> campi;
    for (const auto spazio : dividi(testo, ' ', true)) {
        for (const auto pezzo : dividi(spazio, '\t', true)) campi.push_back(pezzo);
    }
    if (campi.size() != 5) {
        return erroreCron{
            "expected five fields \"minute hour day month weekday\", e.g. "
            "\"7 * * * *\""};
    }
    espressioneCron e;
    bool ignora = false;
    // One bit more than a week has, so that 7 can end a range: "5-7" sets 5, 6 and 7, and 7 is
    // then folded onto 0.
    std::bitset<8> settimana;
    for (const auto& errore : {campo(campi[0], 0, 59, e.minuti, ignora, "minute"),
                               campo(campi[1], 0, 23, e.ore, ignora, "hour"),
                               campo(campi[2], 1, 31, e.giorni, e.giorniTutti, "day-of-month"),
                               campo(campi[3], 1, 12, e.mesi, ignora, "month"),
                               campo(campi[4], 0, 7, settimana, e.settimanaTutta, "day-of-week")}) {
        if (!errore.empty()) return erroreCron{errore};
    }
    for (std::size_t i = 0; i < 7; ++i) e.settimana[i] = settimana[i];
    if (settimana[7]) e.settimana.set(0);
    // Rebuilt with single blanks, so that schedules differing only in spacing compare equal.
    for (const auto c : campi) {
        if (!e.testo.empty()) e.testo += ' ';
        e.testo += c;
    }
    return e;
}

bool giornoAmmesso(const espressioneCron& e, int mese, int giorno, int giornoSettimana) {
    if (!e.mesi[static_cast<std::size_t>(mese)]) return false;
    const bool perGiorno = e.giorni[static_cast<std::size_t>(giorno)];
    const bool perSettimana = e.settimana[static_cast<std::size_t>(giornoSettimana)];
    // A "*" field has every bit set, so joining it with "or" would admit every day; the other
    // field decides alone.
    if (e.giorniTutti) return perSettimana;
    if (e.settimanaTutta) return perGiorno;
    return perGiorno || perSettimana;
}

}  // namespace zorarezo::sorveglianza
