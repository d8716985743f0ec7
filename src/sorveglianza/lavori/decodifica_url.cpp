/*
 * Decodes in one pass from left to right, so that decoded text is never decoded again: "%2541"
 * gives "%41".
 */
#include "sorveglianza/lavori/decodifica_url.hpp"

namespace zorarezo::sorveglianza {
namespace {

int cifraEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decodificaURL(std::string_view t) {
    std::string o;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '+') {
            o += ' ';
        } else if (t[i] == '%' && i + 2 < t.size() && cifraEsadecimale(t[i + 1]) >= 0 &&
                   cifraEsadecimale(t[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            o += static_cast<char>(cifraEsadecimale(t[i + 1]) * 16 + cifraEsadecimale(t[i + 2]));
            i += 2;
        } else {
            // An incomplete or malformed escape stays as written: "100%" is unchanged.
            o += t[i];
        }
    }
    return o;
}

}  // namespace zorarezo::sorveglianza
