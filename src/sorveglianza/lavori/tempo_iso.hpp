// Instants as the API, the CSV export and notifications write them, and as the API's bounds
// are read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorveglianza/lavori/pianificazione.hpp"

namespace zorarezo::sorveglianza {

// ISO 8601 UTC, to the second: 2026-12-17T10:00:00Z.
std::string testoISO(istante t);

// YYYY-MM-DD, optionally followed by THH:MM[:SS] and an optional Z; always UTC. Nullopt for
// anything else, offsets included, rather than a guess.
std::optional<istante> leggiISO(std::string_view t);

}  // namespace zorarezo::sorveglianza
