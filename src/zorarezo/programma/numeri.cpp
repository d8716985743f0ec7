/*
 * Reads integers, reals and booleans from text and formats reals back, without depending on the
 * locale. The two number readers skip underscores while scanning and check their placement
 * afterwards through sottolineatureCorrette, which needs the text with its base prefix still on.
 * Failures come back as an erroreNumero beside a zero value, and descrivi gives their wording.
 */
#include "zorarezo/programma/numeri.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zorarezo {

namespace {

bool cifraDecimale(char c) {
    return c >= '0' && c <= '9';
}

// Folds ASCII upper case onto lower case and leaves every other byte outside a..z.
char minuscola(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool cifraEsadecimale(char c) {
    const char m = minuscola(c);
    return cifraDecimale(c) || (m >= 'a' && m <= 'f');
}

bool prefissoBase(std::string_view s) {
    if (s.size() < 2 || s[0] != '0') return false;
    const char m = minuscola(s[1]);
    return m == 'b' || m == 'o' || m == 'x';
}

// Underscores only ever separate digits: each one must follow a digit or a base prefix and be
// followed by a digit. Anything else with an underscore in it is a typo, not a number.
bool sottolineatureCorrette(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    char ultimo = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
    bool esadecimale = false;
    std::size_t i = 0;
    if (prefissoBase(s)) {
        i = 2;
        // A prefix counts as a digit here, so "0x_1f" passes while "1__0" and "1_" fail.
        ultimo = '0';
        esadecimale = minuscola(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // Letters count as digits only after 0x; in "1_e5" the e therefore breaks the rule, as the
        // underscore has no digit after it.
        if (cifraDecimale(c) || (esadecimale && cifraEsadecimale(c))) {
            ultimo = '0';
        } else if (c == '_') {
            if (ultimo != '0') return false;
            ultimo = '_';
        } else if (ultimo == '_') {
            return false;
        } else {
            // A sign, point or exponent letter lands here, so an underscore right after one, as in
            // "1._5", is refused.
            ultimo = '!';
        }
    }
    return ultimo != '_';
}

bool ugualeSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (minuscola(a[i]) != minuscola(b[i])) return false;
    }
    return true;
}

// Matches the words for infinity and NaN in either case, with an optional sign for infinity only.
// A signed "nan" yields nullopt, and leggiReale then rejects it because it finds no digits.
std::optional<double> parolaSpeciale(std::string_view s) {
    bool segno = false;
    bool negativo = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        segno = true;
        negativo = s[0] == '-';
        s.remove_prefix(1);
    }
    if (ugualeSenzaMaiuscole(s, "inf") || ugualeSenzaMaiuscole(s, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negativo ? -inf : inf;
    }
    if (!segno && ugualeSenzaMaiuscole(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

constexpr interoLetto erroreIntero(erroreNumero e) {
    return {0, e};
}
constexpr realeLetto erroreReale(erroreNumero e) {
    return {0, e};
}

}  // namespace

std::string_view descrivi(erroreNumero e) {
    switch (e) {
        case erroreNumero::sintassi:
            return "parse error";
        case erroreNumero::intervallo:
            return "value out of range";
        case erroreNumero::nessuno:
            break;
    }
    return {};
}

// Gathers the magnitude as an unsigned number and applies the sign last, so both ends of the
// signed range can be read. The prefix selects the base: "0x1f" is 31, "0b101" is 5, and "017" and
// "0o17" are both 15.
interoLetto leggiIntero(std::string_view testo) {
    std::string_view s = testo;
    bool negativo = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativo = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return erroreIntero(erroreNumero::sintassi);
    // Keeps the prefix that is stripped from s below, since the underscore check gives it a
    // meaning of its own.
    const std::string_view senzaSegno = s;

    unsigned base = 10;
    if (s[0] == '0') {
        // A prefix needs something after it, so "0x" is the octal number "x", which fails.
        base = 8;
        std::size_t prefisso = 1;
        if (s.size() >= 3) {
            switch (minuscola(s[1])) {
                case 'b':
                    base = 2;
                    prefisso = 2;
                    break;
                case 'o':
                    prefisso = 2;
                    break;
                case 'x':
                    base = 16;
                    prefisso = 2;
                    break;
                default:
                    break;
            }
        }
        // For a lone "0" this leaves nothing, the loop does not run and the result is 0.
        s.remove_prefix(prefisso);
    }

    constexpr auto massimo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    bool sottolineature = false;
    for (const char c : s) {
        if (c == '_') {
            sottolineature = true;
            continue;
        }
        unsigned cifra;
        const char m = minuscola(c);
        if (cifraDecimale(c)) {
            cifra = static_cast<unsigned>(c - '0');
        } else if (m >= 'a' && m <= 'z') {
            // Letters map to 10 through 35 whatever the base; the comparison with base then
            // refuses the excess, such as g (16) in hexadecimal or 8 in "08".
            cifra = static_cast<unsigned>(m - 'a') + 10;
        } else {
            return erroreIntero(erroreNumero::sintassi);
        }
        if (cifra >= base) return erroreIntero(erroreNumero::sintassi);
        // Overflow is reported where it happens, before anything later in the text is seen.
        if (n > (massimo - cifra) / base) return erroreIntero(erroreNumero::intervallo);
        n = n * base + cifra;
    }
    if (sottolineature && !sottolineatureCorrette(senzaSegno)) {
        return erroreIntero(erroreNumero::sintassi);
    }

    constexpr std::uint64_t limite = std::uint64_t{1} << 63;
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    if (negativo ? n > limite : n >= limite) return erroreIntero(erroreNumero::intervallo);
    // Modular conversion, so that a magnitude of 2^63 becomes the most negative value.
    return {negativo ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n),
            erroreNumero::nessuno};
}

// Rewrites the text as sign, digits without a point, and an adjusted exponent, then leaves the
// conversion to strtod. "1_2.5e1" becomes "125e0", that is 125; "0x1.8p1" becomes "0x18p-3", that
// is 3.
realeLetto leggiReale(std::string_view testo) {
    if (const auto speciale = parolaSpeciale(testo)) return {*speciale, erroreNumero::nessuno};

    const std::string_view s = testo;
    std::size_t i = 0;
    std::string normale;  // what the conversion sees: no underscores and no radix point
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') normale += '-';
        ++i;
    }
    // Something must follow the prefix: a bare "0x" is scanned as the digit 0, and the x left over
    // makes it a syntax error.
    const bool esadecimale = i + 2 < s.size() && s[i] == '0' && minuscola(s[i + 1]) == 'x';
    if (esadecimale) {
        normale += "0x";
        i += 2;
    }

    bool punto = false;
    bool sottolineature = false;
    bool cifre = false;
    std::int64_t cifreDopoPunto = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            sottolineature = true;
        } else if (c == '.' && !punto) {
            punto = true;
        } else if (cifraDecimale(c) || (esadecimale && cifraEsadecimale(c))) {
            cifre = true;
            normale += c;
            if (punto) ++cifreDopoPunto;
        } else {
            // Stops at the exponent letter or at a stray character such as a second point; the
            // check that i reached the end refuses the latter.
            break;
        }
    }
    if (!cifre) return erroreReale(erroreNumero::sintassi);

    // The exponent is clamped far beyond any double, so that a silly number of digits can
    // neither overflow it nor change the result.
    constexpr std::int64_t tetto = 1'000'000'000;
    std::int64_t esponente = 0;
    if (i < s.size() && minuscola(s[i]) == (esadecimale ? 'p' : 'e')) {
        ++i;
        bool negativo = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negativo = s[i] == '-';
            ++i;
        }
        // The exponent must begin with a digit, so "1e", "1e+" and "1e_5" all fail.
        if (i >= s.size() || !cifraDecimale(s[i])) return erroreReale(erroreNumero::sintassi);
        for (; i < s.size() && (cifraDecimale(s[i]) || s[i] == '_'); ++i) {
            if (s[i] == '_') {
                sottolineature = true;
            } else if (esponente < tetto) {
                // Further digits are still consumed once the limit is reached, but no longer
                // change the value, which stays below ten times tetto.
                esponente = esponente * 10 + (s[i] - '0');
            }
        }
        if (negativo) esponente = -esponente;
    } else if (esadecimale) {
        // A hexadecimal real must have its p exponent: "0x1.8" alone is refused.
        return erroreReale(erroreNumero::sintassi);
    }
    if (i != s.size()) return erroreReale(erroreNumero::sintassi);
    if (sottolineature && !sottolineatureCorrette(s)) return erroreReale(erroreNumero::sintassi);

    // Moving the radix point into the exponent keeps the conversion independent of the
    // locale's decimal separator; strtod rounds correctly in both bases.
    esponente -= esadecimale ? 4 * cifreDopoPunto : cifreDopoPunto;
    normale += esadecimale ? 'p' : 'e';
    normale += std::to_string(esponente);
    const double valore = std::strtod(normale.c_str(), nullptr);
    // Infinity written as a word returned at the top, so one found here means overflow. A value
    // too small for a double is not an error and comes back as zero or a tiny number.
    if (std::isinf(valore)) return erroreReale(erroreNumero::intervallo);
    return {valore, erroreNumero::nessuno};
}

// Accepts exactly these spellings; mixed case such as "tRUE" gives nullopt.
std::optional<bool> leggiBooleano(std::string_view testo) {
    for (const std::string_view vero : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (testo == vero) return true;
    }
    for (const std::string_view falso : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (testo == falso) return false;
    }
    return std::nullopt;
}

// Writes the shortest digits that read back as the same double, in plain notation for decimal
// exponents from -4 to 5 and in scientific notation outside them: 100000 stays "100000", while a
// million is "1e+06".
std::string formattaReale(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";

    // Scientific form gives the shortest round-trip digits and the decimal exponent.
    char buffer[64];
    const auto fine =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    const std::string_view scientifica(buffer, static_cast<std::size_t>(fine - buffer));
    const std::size_t e = scientifica.find('e');
    int esponente = 0;
    // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
    // read.
    std::from_chars(scientifica.data() + e + 1 + (scientifica[e + 1] == '+'), fine, esponente);
    if (esponente < -4 || esponente >= 6) return std::string(scientifica);

    std::string_view mantissa = scientifica.substr(0, e);
    std::string testo;
    if (mantissa.front() == '-') {
        testo += '-';
        mantissa.remove_prefix(1);
    }
    std::string cifre;
    for (const char c : mantissa) {
        if (c != '.') cifre += c;
    }
    if (esponente < 0) {
        testo += "0.";
        // 0.00025 has digits "25" and exponent -4, so three zeros go between the point and the
        // digits.
        testo.append(static_cast<std::size_t>(-esponente - 1), '0');
        testo += cifre;
        return testo;
    }
    const auto intere = static_cast<std::size_t>(esponente) + 1;
    // Too few digits for the integer part are padded: 1500 has digits "15" and needs four places,
    // so two zeros follow. Otherwise the point goes inside, as in 12.5 from "125" with two integer
    // places.
    if (cifre.size() <= intere) {
        testo += cifre;
        testo.append(intere - cifre.size(), '0');
    } else {
        testo += cifre.substr(0, intere);
        testo += '.';
        testo += cifre.substr(intere);
    }
    return testo;
}

}  // namespace zorarezo
