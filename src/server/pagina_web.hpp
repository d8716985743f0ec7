// The browser page and its assets, built into the binary: nothing to install beside it.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "server/web_incorporato.hpp"

namespace zorarezo::server {

struct risorsaWeb {
    std::string_view tipo;   // Content-Type
    std::string_view corpo;  // the bytes, with static storage duration
};

// The asset of `file` served at `percorso` ("/" is its index.html); nullopt: none (404).
std::optional<risorsaWeb> risorsaWebPer(std::string_view percorso, std::span<const fileWeb> file);

// The server's page. Inline, so that a program serving its own files links none of these.
inline std::optional<risorsaWeb> risorsaWebPer(std::string_view percorso) {
    return risorsaWebPer(percorso, fileWebIncorporati());
}

// Header fields every page response carries (the content security policy among them).
std::span<const std::pair<std::string_view, std::string_view>> intestazioniWeb();

}  // namespace zorarezo::server
