// The body of the server information: node name, the client's address as we see it and
// the raw port (0 when it is off).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorarezo::server {

std::string corpoInfo(std::string_view nodo, std::string_view tuoIp, std::uint16_t portaGrezza);

}  // namespace zorarezo::server
