// How a run reaches its server: the command line's -cacert, -4/-6 and -source, checked
// once and then carried in the settings to every connection and datagram of the run.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zorarezo {

// The defaults leave every choice to the system.
struct accesso {
    std::string certificatiCA;  // PEM file: what HTTPS trusts, instead of the system's store
    int famiglia = 0;           // 4 or 6: only that address family; 0: either
    std::string sorgente;       // local IP address every connection and datagram leaves from
};

struct opzioni;

// The access the options ask for, or the option error's message: a -source that is not
// an IP address or not of the family -4/-6 asks for, a -cacert that cannot be read.
// `trattino` is how the program writes its options: the client's "-", or "--".
std::variant<accesso, std::string> accessoDa(const opzioni& o, std::string_view trattino = "-");

}  // namespace zorarezo
