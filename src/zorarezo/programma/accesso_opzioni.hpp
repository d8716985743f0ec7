// The access a command line asks for: its -cacert, -pin, -4/-6 and -source checked once, before
// the run carries them to the connections.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "zorarezo/canale/accesso.hpp"
#include "zorarezo/programma/opzioni.hpp"

namespace zorarezo {

// The access the options ask for, or the option error's message: a -source that is not
// an IP address or not of the family -4/-6 asks for, a -cacert that cannot be read, a -pin
// not of libcurl's sha256// form.
// `trattino` is how the program writes its options: the client's "-", or "--".
std::variant<accesso, std::string> accessoDa(const opzioni& o, std::string_view trattino = "-");

}  // namespace zorarezo
