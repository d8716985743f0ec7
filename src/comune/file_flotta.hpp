// A fleet list kept in a file, read for the server's --fleet and the client's -servers.
#pragma once

#include <string>

#include "comune/flotta.hpp"

namespace zorarezo {

// The file's bytes through leggiFlotta; a path that is not a regular file of at most a
// list's size, or that cannot be read, is an error of its own.
esitoFlotta leggiFileFlotta(const std::string& percorso);

}  // namespace zorarezo
