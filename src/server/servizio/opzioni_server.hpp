// The server's command line, read into its settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/stato/impostazioni.hpp"

namespace zorarezo::server {

struct richiestaAiuto {};
struct richiestaVersione {};
struct erroreOpzioni {
    std::string messaggio;
};

using esitoOpzioni = std::variant<opzioniServer, richiestaAiuto, richiestaVersione, erroreOpzioni>;

// Accepts "--name value" and "--name=value"; never exits, never prints.
esitoOpzioni leggiOpzioni(std::span<const std::string_view> argomenti);

// The --help listing with every default.
std::string testoAiuto();

}  // namespace zorarezo::server
