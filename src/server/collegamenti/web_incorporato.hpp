// The browser page's files as the build embedded them (generated from the web directory).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "comune/pagina_web.hpp"

namespace zorarezo::server {

std::span<const comune::fileWeb> fileWebIncorporati();

inline std::optional<comune::risorsaWeb> risorsaWebPer(std::string_view percorso) {
    return comune::risorsaWebPer(percorso, fileWebIncorporati());
}

}  // namespace zorarezo::server
