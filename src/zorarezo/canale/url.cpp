#include "zorarezo/canale/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace zorarezo {
namespace {

bool lettera(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool cifra(char c) {
    return c >= '0' && c <= '9';
}
bool esadecimale(char c) {
    return cifra(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int valoreEsadecimale(char c) {
    if (cifra(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool haControllo(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// "" or ":" followed by digits only.
bool portaFacoltativaValida(std::string_view p) {
    if (p.empty()) return true;
    if (p.front() != ':') return false;
    for (char c : p.substr(1)) {
        if (!cifra(c)) return false;
    }
    return true;
}

// Characters a host may carry literally.
bool ammessoNellOspite(char c) {
    if (lettera(c) || cifra(c)) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '[':
        case ']':
        case '<':
        case '>':
        case '"':
            return true;
        default:
            return false;
    }
}

// Percent-decoding of a host: only non-ASCII bytes and "%25" may be encoded.
std::optional<std::string> decodificaOspite(std::string_view h) {
    std::string uscita;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const char c = h[i];
        if (c == '%') {
            if (i + 2 >= h.size() || !esadecimale(h[i + 1]) || !esadecimale(h[i + 2])) {
                return std::nullopt;
            }
            if (valoreEsadecimale(h[i + 1]) < 8 && h.substr(i, 3) != "%25") return std::nullopt;
            uscita +=
                static_cast<char>(valoreEsadecimale(h[i + 1]) * 16 + valoreEsadecimale(h[i + 2]));
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x80 && !ammessoNellOspite(c)) {
            return std::nullopt;
        } else {
            uscita += c;
        }
    }
    return uscita;
}

std::optional<std::string> leggiOspite(std::string_view h) {
    if (!h.empty() && h.front() == '[') {
        const auto chiusa = h.rfind(']');
        if (chiusa == std::string_view::npos) return std::nullopt;
        if (!portaFacoltativaValida(h.substr(chiusa + 1))) return std::nullopt;
    } else if (const auto dp = h.rfind(':'); dp != std::string_view::npos) {
        if (!portaFacoltativaValida(h.substr(dp))) return std::nullopt;
    }
    return decodificaOspite(h);
}

// Scheme, then "//authority" when present; the host of the authority, or "" without one.
std::optional<std::string> ospiteDelUrl(std::string_view s) {
    if (haControllo(s)) return std::nullopt;
    s = s.substr(0, s.find('#'));
    bool schema = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (lettera(c)) continue;
        if (cifra(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return std::nullopt;
            schema = true;
            s.remove_prefix(i + 1);
        }
        break;
    }
    s = s.substr(0, s.find('?'));
    if (s.empty() || s.front() != '/') {
        if (schema) return std::string();
        const auto segmento = s.substr(0, s.find('/'));
        if (segmento.find(':') != std::string_view::npos) return std::nullopt;
        return std::string();
    }
    if (s.substr(0, 2) != "//" || (!schema && s.substr(0, 3) == "///")) return std::string();
    s.remove_prefix(2);
    auto autorita = s.substr(0, s.find('/'));
    if (const auto chiocciola = autorita.rfind('@'); chiocciola != std::string_view::npos) {
        autorita.remove_prefix(chiocciola + 1);
    }
    return leggiOspite(autorita);
}

// The host that libcurl itself contacts for a text without "scheme://": it guesses the
// scheme and reads the text as an authority, so "u:pw@host:8080" and "host:8080" reach
// that host. Empty when libcurl cannot read it, in which case no request got anywhere.
std::string ospiteIndovinato(std::string_view server) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return {};
    const std::string testo(server);
    if (curl_url_set(url.get(), CURLUPART_URL, testo.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    char* parte = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &parte, 0) != CURLUE_OK) return {};
    std::string nome(parte);
    curl_free(parte);
    if (nome.size() >= 2 && nome.front() == '[' && nome.back() == ']') {
        nome = nome.substr(1, nome.size() - 2);
        char* zona = nullptr;
        if (curl_url_get(url.get(), CURLUPART_ZONEID, &zona, 0) == CURLUE_OK) {
            nome += '%';
            nome += zona;
            curl_free(zona);
        }
    }
    return nome;
}

// "scheme://" at the start, which is when libcurl takes the text as written instead of
// guessing; it lets a scheme start with a digit.
bool haSchemaEAutorita(std::string_view s) {
    const auto fine =
        s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return fine != 0 && fine != std::string_view::npos && s.substr(fine, 3) == "://";
}

}  // namespace

std::string ospite(std::string_view server) {
    // Without "scheme://" the HTTP requests went where libcurl guessed they should, and
    // the raw channel follows them there.
    if (!haSchemaEAutorita(server)) {
        if (auto indovinato = ospiteIndovinato(server); !indovinato.empty()) return indovinato;
    }
    const auto h = ospiteDelUrl(server);
    if (!h) return std::string(server);
    std::string_view nome = *h;
    if (const auto dp = nome.rfind(':');
        dp != std::string_view::npos && portaFacoltativaValida(nome.substr(dp))) {
        nome = nome.substr(0, dp);
    }
    if (nome.size() >= 2 && nome.front() == '[' && nome.back() == ']') {
        nome = nome.substr(1, nome.size() - 2);
    }
    return std::string(nome);
}

}  // namespace zorarezo
