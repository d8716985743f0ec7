/*
 * Reads alert rules and tests them against the figures of a record. leggiRegola splits the text at
 * the comparison sign, checks the key against the record's columns and then reads the number, and
 * each refusal carries a message for whoever wrote the rule. infranta later finds the figure by
 * the same key and applies the stored comparison.
 */
#include "sorveglianza/lavori/regola.hpp"

#include <charconv>
#include <cmath>

namespace zorarezo::sorveglianza {
namespace {

std::string_view spoglia(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// Counts, durations and texts are not figures of the line's quality.
bool confrontabile(const colonna& c) {
    // Used both to accept a key and to list the keys, so an error message names just those the
    // parser takes.
    return c.g != genere::testo && c.chiave != "flussi" && c.chiave != "durata_s";
}

}  // namespace

std::variant<regola, erroreRegola> leggiRegola(std::string_view testo) {
    const auto posizione = testo.find_first_of("<>");
    if (posizione == std::string_view::npos) {
        // The usual cause: a shell took an unquoted < or > as a redirection and passed on
        // only the key.
        return erroreRegola{
            "expected KEY<NUMBER or KEY>NUMBER, e.g. download_mbit<200; in a shell, quote the "
            "rule ('download_mbit<200'), or < and > redirect"};
    }
    regola r;
    r.chiave = std::string(spoglia(testo.substr(0, posizione)));
    const bool minore = testo[posizione] == '<';
    std::string_view resto = testo.substr(posizione + 1);
    // The equals sign must follow at once: "> =30" leaves "=30", which is refused as a number.
    const bool uguale = !resto.empty() && resto.front() == '=';
    if (uguale) resto.remove_prefix(1);
    r.c = minore ? (uguale ? confronto::minoreUguale : confronto::minore)
                 : (uguale ? confronto::maggioreUguale : confronto::maggiore);
    const colonna* c = cercaColonna(r.chiave);
    if (c == nullptr || !confrontabile(*c)) {
        return erroreRegola{"unknown figure \"" + r.chiave + "\"; one of: " + chiaviAmmesse()};
    }
    resto = spoglia(resto);
    const auto [fine, ec] = std::from_chars(resto.data(), resto.data() + resto.size(), r.soglia);
    // The number must fill the rest, so "200 Mbit" is refused. from_chars also reads "inf" and
    // "nan", which isfinite turns away.
    if (resto.empty() || ec != std::errc{} || fine != resto.data() + resto.size() ||
        !std::isfinite(r.soglia)) {
        return erroreRegola{"expected a number after the comparison, e.g. download_mbit<200"};
    }
    // Blanks inside the rule are kept, and testo takes part in ==, so "a<1" and "a < 1" are
    // different rules.
    r.testo = std::string(spoglia(testo));
    return r;
}

std::string_view testoConfronto(confronto c) {
    switch (c) {
        case confronto::minore:
            return "<";
        case confronto::minoreUguale:
            return "<=";
        case confronto::maggiore:
            return ">";
        case confronto::maggioreUguale:
            return ">=";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when
    // confronto gains a value that the switch lacks.
    return "<";
}

bool infranta(const regola& r, std::span<const valore> figure) {
    const auto v = numeroDi(figure, r.chiave);
    // numeroDi gives nullopt for a missing figure and for a text alike, and neither breaks a rule.
    if (!v) return false;
    switch (r.c) {
        case confronto::minore:
            // At exactly 200, "<200" is not broken and "<=200" is.
            return *v < r.soglia;
        case confronto::minoreUguale:
            return *v <= r.soglia;
        case confronto::maggiore:
            return *v > r.soglia;
        case confronto::maggioreUguale:
            return *v >= r.soglia;
    }
    return false;
}

std::string chiaviAmmesse() {
    std::string o;
    for (const auto& c : colonne()) {
        if (!confrontabile(c)) continue;
        if (!o.empty()) o += ", ";
        o += c.chiave;
    }
    return o;
}

}  // namespace zorarezo::sorveglianza
