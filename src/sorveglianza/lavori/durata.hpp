// Durations as people write them on a command line: "30m", "1h", "90s", "1h30m", "2d".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

// One or more terms of a whole number and a unit (s, m, h, d), at most a year in all, so
// that no arithmetic on schedules can overflow. "0s" is zero; an empty text is not a
// duration.
std::optional<std::chrono::seconds> leggiDurata(std::string_view testo);

// The shortest text leggiDurata reads back to the same value: 3600 s is "1h".
std::string testoDurata(std::chrono::seconds d);

}  // namespace zorarezo::sorveglianza
