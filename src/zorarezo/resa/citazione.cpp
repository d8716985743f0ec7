/*
 * Turns arbitrary bytes into a quoted, printable text. The loop in cita peels one character at a
 * time off the front: decodifica reads it and gives its byte length, stampabile decides whether it
 * may appear as it is, and esadecimale writes the digits of numeric escapes. Each pass removes at
 * least one byte, so the loop ends on malformed input too.
 */
#include "zorarezo/resa/citazione.hpp"

#include <cstdint>

namespace zorarezo {

namespace {

struct carattere {
    char32_t codice;
    // This length, not codice, tells failure apart: a zero byte decodes validly to codice 0 with
    // length 1.
    std::size_t lunghezza;  // 0 when the bytes at this point are not valid UTF-8
};

bool continuazione(unsigned char b, unsigned char minimo = 0x80, unsigned char massimo = 0xBF) {
    return b >= minimo && b <= massimo;
}

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are invalid, so that
// one character has only one spelling.
carattere decodifica(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so the caller must pass a non-empty view; the loop condition
    // in cita sees to that.
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};

    std::size_t lunghezza;
    char32_t codice;
    unsigned char minimo = 0x80;  // the second byte's range rules out the bad forms
    unsigned char massimo = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        lunghezza = 2;
        codice = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        lunghezza = 3;
        codice = b0 & 0x0F;
        // After E0, a second byte below A0 would spell a code point under U+0800, which fits in
        // two bytes; after ED, one above 9F would give a surrogate.
        if (b0 == 0xE0) minimo = 0xA0;
        if (b0 == 0xED) massimo = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        lunghezza = 4;
        codice = b0 & 0x07;
        // The same idea for four bytes: F0 followed by less than 90 is overlong, and F4 followed
        // by more than 8F passes U+10FFFF.
        if (b0 == 0xF0) minimo = 0x90;
        if (b0 == 0xF4) massimo = 0x8F;
    } else {
        return {0, 0};
    }
    // The size test comes first so that byte(1) and the loop below never read past the end of a
    // truncated sequence.
    if (s.size() < lunghezza || !continuazione(byte(1), minimo, massimo)) return {0, 0};
    for (std::size_t i = 1; i < lunghezza; ++i) {
        if (!continuazione(byte(i))) return {0, 0};
        // Each continuation byte adds six bits: E2 80 94 goes 0x2, 0x80, 0x2014.
        codice = (codice << 6) | (byte(i) & 0x3F);
    }
    return {codice, lunghezza};
}

// Spaces other than the plain one, invisible format characters, private use, surrogates and
// noncharacters would show as nothing or as something else.
bool stampabile(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    if (c <= 0xA0 || c == 0xAD || c == 0x1680 || c == 0x3000 || c == 0xFEFF) return false;
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
        (c >= 0x205F && c <= 0x206F)) {
        return false;
    }
    // Surrogates (D800 to DFFF) and the private use area (E000 to F8FF) are adjacent, so one range
    // covers both.
    if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE ||
        c == 0xFFFF) {
        return false;
    }
    return c < 0xF0000;
}

void esadecimale(std::string& uscita, std::uint32_t valore, int cifre) {
    constexpr char alfabeto[] = "0123456789abcdef";
    // Highest digit first, padded with zeros: 0xA0 in four digits gives 00a0.
    for (int i = cifre - 1; i >= 0; --i) uscita += alfabeto[(valore >> (4 * i)) & 0xF];
}

}  // namespace

std::string cita(std::string_view testo) {
    std::string uscita;
    uscita.reserve(testo.size() + 2);
    uscita += '"';
    while (!testo.empty()) {
        const auto [c, lunghezza] = decodifica(testo);
        if (lunghezza == 0) {
            uscita += "\\x";
            esadecimale(uscita, static_cast<unsigned char>(testo.front()), 2);
            // Only the offending byte is dropped, so a valid character right after it survives: E2
            // 41 becomes \xe2A.
            testo.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            uscita += '\\';
            uscita += static_cast<char>(c);
        } else if (stampabile(c)) {
            uscita.append(testo.substr(0, lunghezza));
        } else {
            switch (c) {
                case '\a':
                    uscita += "\\a";
                    break;
                case '\b':
                    uscita += "\\b";
                    break;
                case '\f':
                    uscita += "\\f";
                    break;
                case '\n':
                    uscita += "\\n";
                    break;
                case '\r':
                    uscita += "\\r";
                    break;
                case '\t':
                    uscita += "\\t";
                    break;
                case '\v':
                    uscita += "\\v";
                    break;
                default:
                    if (c < 0x80) {
                        uscita += "\\x";
                        esadecimale(uscita, c, 2);
                    } else if (c < 0x10000) {
                        uscita += "\\u";
                        esadecimale(uscita, c, 4);
                    } else {
                        uscita += "\\U";
                        esadecimale(uscita, c, 8);
                    }
            }
        }
        testo.remove_prefix(lunghezza);
    }
    uscita += '"';
    return uscita;
}

}  // namespace zorarezo
