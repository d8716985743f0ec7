#include "zorarezo/canale/json_accolto.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace zorarezo {
namespace {

std::optional<unsigned> esadecimale(std::string_view s) {
    if (s.size() != 4) return std::nullopt;
    unsigned v = 0;
    const auto [fine, errore] = std::from_chars(s.data(), s.data() + 4, v, 16);
    if (errore != std::errc{} || fine != s.data() + 4) return std::nullopt;
    return v;
}

// The code unit of the \u escape at `i` (which points at the backslash), if there is one.
std::optional<unsigned> unita(std::string_view t, std::size_t i) {
    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return std::nullopt;
    return esadecimale(t.substr(i + 2, 4));
}

bool alto(unsigned u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool basso(unsigned u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

bool cifra(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at the start of `s`, or 0 when none starts there.
std::size_t numeroJSON(std::string_view s) {
    std::size_t i = 0;
    auto cifre = [&] {
        const auto inizio = i;
        while (i < s.size() && cifra(s[i])) ++i;
        return i > inizio;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (!cifre()) {
        return 0;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!cifre()) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!cifre()) return 0;
    }
    return i;
}

// Beyond the largest double, not merely too small for the smallest: that one reads as 0.
bool fuoriScala(std::string_view numero) {
    double v = 0;
    const auto [fine, errore] = std::from_chars(numero.data(), numero.data() + numero.size(), v);
    if (errore != std::errc::result_out_of_range) return false;
    // Out of range either way: the order of magnitude tells which. Digits before the
    // first non-zero one do not count, nor does a point; the exponent saturates.
    long long ordine = 0;
    bool visto = false, punto = false;
    std::size_t i = numero.front() == '-' ? 1 : 0;
    for (; i < numero.size() && numero[i] != 'e' && numero[i] != 'E'; ++i) {
        if (numero[i] == '.') {
            punto = true;
        } else if (numero[i] != '0' || visto) {
            if (!punto) ++ordine;
            visto = true;
        } else if (punto) {
            --ordine;
        }
    }
    if (i < numero.size()) {
        const bool negativo = numero[i + 1] == '-';
        long long esponente = 0;
        for (++i; i < numero.size(); ++i) {
            if (cifra(numero[i]))
                esponente = std::min(esponente * 10 + (numero[i] - '0'), 1LL << 40);
        }
        ordine += negativo ? -esponente : esponente;
    }
    return ordine > 0;
}

// A zero as long as the number: a sign, "0", a point and zeros. A number out of range has
// at least five characters ("1e309"), so the point always has a digit after it.
void azzera(std::string& t, std::size_t inizio, std::size_t lunghezza) {
    std::size_t i = inizio + (t[inizio] == '-' ? 1 : 0);
    t[i++] = '0';
    if (i < inizio + lunghezza) t[i++] = '.';
    for (; i < inizio + lunghezza; ++i) t[i] = '0';
}

// From the backslash of an escape inside a string: how far the escape reaches, having
// written \ufffd over it when it is a surrogate without its partner.
std::size_t fuga(std::string& t, std::size_t i) {
    const auto u = unita(t, i);
    if (!u) return 2;
    if (alto(*u)) {
        const auto seguente = unita(t, i + 6);
        if (seguente && basso(*seguente)) return 12;
    }
    if (alto(*u) || basso(*u)) t.replace(i + 2, 4, "fffd");
    return 6;
}

}  // namespace

jsonAccolto accogliJSON(std::string testo) {
    jsonAccolto a;
    std::size_t numeri = 0;
    bool inTesto = false;
    for (std::size_t i = 0; i < testo.size();) {
        const char c = testo[i];
        if (inTesto) {
            if (c == '\\') {
                i += fuga(testo, i);
                continue;
            }
            inTesto = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inTesto = true;
            ++i;
            continue;
        }
        if (c != '-' && !cifra(c)) {
            ++i;
            continue;
        }
        // Whatever the parser makes of a malformed number, it is not ours to mend: only a
        // whole number is counted and rewritten, and the run of characters is passed.
        const auto n = numeroJSON(std::string_view(testo).substr(i));
        if (n == 0) {
            ++i;
            continue;
        }
        if (fuoriScala(std::string_view(testo).substr(i, n))) {
            azzera(testo, i, n);
            a.fuoriScala.push_back(numeri);
        }
        ++numeri;
        i += n;
    }
    a.testo = std::move(testo);
    return a;
}

}  // namespace zorarezo
