// Numbers as the console texts show them: the report's lines and the monitor's live
// progress write their figures through here, so a rate reads the same in both.
#pragma once

#include <string>

namespace zorarezo {

// printf-style formatting for numbers only. Texts from outside (server URL, node name,
// note) are appended as they are and never pass through here, so a '%' in them is just a
// character and an embedded NUL does not cut them short.
[[gnu::format(printf, 1, 2)]] std::string stampa(const char* formato, ...);

// A rate in Mbit/s, right-aligned in eight characters: Gbit/s with two decimals from
// 1000 Mbit/s up, else Mbit/s with one decimal. A wider number widens the field.
std::string formatta(double mbit);

}  // namespace zorarezo
