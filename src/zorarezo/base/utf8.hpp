// Well-formed UTF-8, byte by byte: the one rule by which the program both writes the
// report and reads what a server sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorarezo {

// Length of the well-formed UTF-8 sequence at the start of `s` (first byte 0x80 or above),
// or 0 when there is none. Rejects overlong forms, surrogates, code points above U+10FFFF
// and sequences cut short, exactly as the standard's table of well-formed byte sequences.
std::size_t sequenzaUTF8(std::string_view s);

// The text with every byte that does not belong to a well-formed sequence replaced by
// U+FFFD, one replacement per bad byte; what follows a bad byte is decoded afresh.
std::string riparaUTF8(std::string_view s);

}  // namespace zorarezo
