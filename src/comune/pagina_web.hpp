// Serving files built into a binary (the server's page, the watcher's dashboard): nothing to
// install beside the program, and one place that decides types and security headers.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace zorarezo {
inline namespace comune {

struct fileWeb {
    std::string_view nome;   // the file name, served as /web/<nome>
    std::string_view corpo;  // its bytes, with static storage duration
};

struct risorsaWeb {
    std::string_view tipo;   // Content-Type
    std::string_view corpo;  // the bytes, with static storage duration
};

// The asset of `file` served at `percorso` ("/" is its index.html); nullopt: none (404).
std::optional<risorsaWeb> risorsaWebPer(std::string_view percorso, std::span<const fileWeb> file);

// Header fields every page response carries (the content security policy among them).
std::span<const std::pair<std::string_view, std::string_view>> intestazioniWeb();

}  // namespace comune
}  // namespace zorarezo
