// Percent-decoding as a URL's query is written, for the API's parameters and for the keys
// of a connection URI: one reading of the same text in both places.
#pragma once

#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

// A query's piece as sent: %XX decoded where both digits are there, '+' a blank.
std::string decodificaURL(std::string_view t);

}  // namespace zorarezo::sorveglianza
