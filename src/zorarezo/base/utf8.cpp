/*
 * Checks one multi-byte sequence at a time and, on top of that, repairs whole texts, copying good
 * sequences and replacing bad bytes.
 */
#include "zorarezo/base/utf8.hpp"

namespace zorarezo {

std::size_t sequenzaUTF8(std::string_view s) {
    // Reads the first byte unchecked, so the text must not be empty.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    unsigned char minimo = 0x80, massimo = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0, as do stray
    // continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) minimo = 0xA0;   // overlong below U+0800
        if (b0 == 0xED) massimo = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) minimo = 0x90;   // overlong below U+10000
        if (b0 == 0xF4) massimo = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < minimo || b1 > massimo) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

std::string riparaUTF8(std::string_view s) {
    std::string uscita;
    uscita.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            uscita += s[i++];
            continue;
        }
        const std::size_t n = sequenzaUTF8(s.substr(i));
        if (n == 0) {
            uscita += "\xEF\xBF\xBD";
            // Only one byte is skipped: E2 82 41 gives two replacements, then the intact 'A'.
            ++i;
        } else {
            uscita.append(s, i, n);
            i += n;
        }
    }
    return uscita;
}

}  // namespace zorarezo
