// Writing a file an operator named for others to read (a certificate to hand to clients):
// the name ends up as a new regular file with all the text or stays as it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zorarezo::server {

// Writes `testo` to a new file beside `percorso` and renames it over the name, so that a
// symbolic link put there points nowhere new and a reader never sees half a file. Empty
// on success, else why it failed (the path itself is for the caller to name).
std::string scriviFileNuovo(const std::string& percorso, std::string_view testo, mode_t modo);

}  // namespace zorarezo::server
