// A fleet list kept in a file, read for the server's --fleet and the client's -servers.
#pragma once

#include <string>

#include "comune/flotta.hpp"

namespace zorarezo {

// The file's bytes, at most one more than a list may hold, through leggiFlotta; a file
// that cannot be opened or read is an error of its own.
esitoFlotta leggiFileFlotta(const std::string& percorso);

}  // namespace zorarezo
