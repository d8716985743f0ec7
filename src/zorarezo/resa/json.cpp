/*
 * Serialises a result as one line of JSON. jsonRisultato walks the key and value pairs that
 * vociRecord supplies, in their order, and sends floats through numeroJSON and strings through
 * testoJSON, while integers are printed directly. The whole line is built in memory before
 * scriviJSON writes it, so a record that vociRecord refuses leaves no output behind.
 */
#include "zorarezo/resa/json.hpp"

#include <charconv>
#include <cmath>

#include "zorarezo/base/utf8.hpp"
#include "zorarezo/resa/voci_record.hpp"

namespace zorarezo {

namespace {

void escapeU(std::string& o, unsigned char c) {
    static constexpr char esadecimali[] = "0123456789abcdef";
    o += "\\u00";
    o += esadecimali[c >> 4];
    o += esadecimali[c & 0xF];
}

}  // namespace

std::string numeroJSON(double x) {
    if (!std::isfinite(x)) return "null";
    if (x == 0) return "0";  // also -0

    // Scientific form without a precision gives the shortest round-trip digits; only the
    // layout is ours to do.
    char buffer[32];
    // The longest shortest-form double takes 24 characters (sign, 17 digits, point, e, sign, three
    // exponent digits), so 32 cannot overflow and the error code needs no check.
    const auto fine =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string_view t(buffer, static_cast<std::size_t>(fine - buffer));

    std::string o;
    if (t.front() == '-') {
        o += '-';
        t.remove_prefix(1);
    }
    const std::size_t e = t.find('e');
    std::string cifre(1, t[0]);
    // A single digit comes without a point, as in "5e+00", where e is 1 and there is nothing more
    // to copy.
    if (e > 1) cifre.append(t.substr(2, e - 2));  // skip the point
    int esponente = 0;
    std::string_view testoEsponente = t.substr(e + 1);
    const bool negativo = testoEsponente.front() == '-';
    // The sign has to go because from_chars does not accept a leading '+'; negativo keeps what it
    // said.
    testoEsponente.remove_prefix(1);  // to_chars always writes a sign here
    std::from_chars(testoEsponente.data(), testoEsponente.data() + testoEsponente.size(),
                    esponente);
    if (negativo) esponente = -esponente;

    const int k = static_cast<int>(cifre.size());
    // For 1234.5 the digits are 12345 with exponent 3, so k is 5 and n is 4: four digits go before
    // the point and one after.
    const int n = esponente + 1;  // position of the decimal point after the first digit
    // An integer whose digits end at or before the point is filled up with zeros: 1e20 has k 1 and
    // n 21, giving 1 and twenty zeros. 1e21 has n 22 and falls to the exponent form.
    if (k <= n && n <= 21) {
        o += cifre;
        o.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        o.append(cifre, 0, static_cast<std::size_t>(n));
        o += '.';
        o.append(cifre, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // For 0.00015 the digits are 15 and n is -3, so three zeros follow the point. The lower
        // limit lets 1e-6 (n -5) through and sends 1e-7 (n -6) to the exponent form.
        o += "0.";
        o.append(static_cast<std::size_t>(-n), '0');
        o += cifre;
    } else {
        o += cifre[0];
        if (k > 1) {
            o += '.';
            o.append(cifre, 1);
        }
        o += 'e';
        // The exponent belongs to a single digit before the point, hence n - 1, and '+' is written
        // out: 1e+21.
        o += n - 1 < 0 ? '-' : '+';
        o += std::to_string(std::abs(n - 1));
    }
    return o;
}

std::string testoJSON(std::string_view s) {
    std::string o;
    o.reserve(s.size() + 2);
    o += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    o += "\\\"";
                    break;
                case '\\':
                    o += "\\\\";
                    break;
                case '\b':
                    o += "\\b";
                    break;
                case '\f':
                    o += "\\f";
                    break;
                case '\n':
                    o += "\\n";
                    break;
                case '\r':
                    o += "\\r";
                    break;
                case '\t':
                    o += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    escapeU(o, c);
                    break;
                default:
                    if (c < 0x20) {
                        escapeU(o, c);
                    } else {
                        o += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A non-zero result is the byte length of the valid sequence starting here, by which the
        // copy and the index below advance.
        const std::size_t n = sequenzaUTF8(s.substr(i));
        if (n == 0) {
            // One replacement per bad byte; what follows it is decoded afresh.
            o += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 are encoded as E2 80 A8 and E2 80 A9, so only the last byte separates
        // them.
        const auto ultimo = static_cast<unsigned char>(s[i + n - 1]);
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (ultimo == 0xA8 || ultimo == 0xA9)) {
            // Line and paragraph separators end a JavaScript string literal.
            o += ultimo == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            o.append(s, i, n);
        }
        i += n;
    }
    o += '"';
    return o;
}

std::optional<std::string> jsonRisultato(const risultato& r) {
    const auto voci = vociRecord(r);
    if (!voci) return std::nullopt;
    std::string o = "{";
    for (const auto& [chiave, valore] : *voci) {
        // The opening brace is already one character, so a larger size means an entry has been
        // written and a comma is due.
        if (o.size() > 1) o += ',';
        o += '"';
        o += chiave->nome;  // keys are plain ASCII
        o += "\":";
        if (const auto* x = std::get_if<double>(&valore)) {
            o += numeroJSON(*x);
        } else if (const auto* n = std::get_if<std::int64_t>(&valore)) {
            o += std::to_string(*n);
        } else {
            // What is neither a float nor an integer must be a string; std::get throws on any
            // other alternative.
            o += testoJSON(std::get<std::string>(valore));
        }
    }
    o += "}\n";
    return o;
}

void scriviJSON(uscita& out, const risultato& r) {
    if (const auto riga = jsonRisultato(r)) out.scrivi(*riga);
}

}  // namespace zorarezo
