// The result record as one JSON line for programs that read the output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zorarezo/base/uscita.hpp"
#include "zorarezo/resa/rapporto.hpp"

namespace zorarezo {

// The record as one line with a trailing line feed, or nullopt when one of its floats is
// NaN or infinite: JSON has no form for those, and half a record is worse than none.
std::optional<std::string> jsonRisultato(const risultato& r);

// One write of the record; nothing at all when it cannot be written.
void scriviJSON(uscita& out, const risultato& r);

// The shortest digits that read back to the same double, laid out as ECMAScript writes a
// number: plain from 1e-6 up to below 1e21, exponent form (1e-7, 1e+21) outside, and 0 for
// both zeros. NaN and the infinities give "null"; the record writer never gets that far.
std::string numeroJSON(double x);

// A JSON string with its quotes. Besides the escapes JSON needs, < > & and U+2028/U+2029 are
// escaped so the text is safe inside HTML and JavaScript, and every byte that does not
// belong to a valid UTF-8 sequence becomes \ufffd.
std::string testoJSON(std::string_view s);

}  // namespace zorarezo
