// The host part of the -server URL, for the raw channel's address.
#pragma once

#include <string>
#include <string_view>

namespace zorarezo {

// The host without port and without the brackets of an IPv6 literal; a text that does not
// parse as a URL comes back unchanged, and a URL without a host gives "".
std::string ospite(std::string_view server);

}  // namespace zorarezo
