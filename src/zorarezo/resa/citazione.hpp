// A text shown inside double quotes so that any byte in it can be seen and told apart:
// what a user typed comes back in an error message exactly enough to spot the mistake.
#pragma once

#include <string>
#include <string_view>

namespace zorarezo {

// Quotes, backslashes and control characters are escaped; bytes that are not valid UTF-8
// come out one \xNN each; valid characters that would not show on a console come out as
// \uNNNN or \UNNNNNNNN; everything else stays as it is.
std::string cita(std::string_view testo);

}  // namespace zorarezo
