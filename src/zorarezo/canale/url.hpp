// The host part of the -server URL, for the raw channel's address.
#pragma once

#include <string>
#include <string_view>

namespace zorarezo {

// The host without port and without the brackets of an IPv6 literal; a text that does not
// parse as a URL comes back unchanged. A text without a host of its own ("host:8080",
// "u:pw@host") gives the host libcurl sends its requests to, or "" when there is none.
std::string ospite(std::string_view server);

}  // namespace zorarezo
