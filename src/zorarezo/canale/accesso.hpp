// How a run reaches its server: the command line's -cacert, -4/-6 and -source, checked
// once and then carried in the settings to every connection and datagram of the run.
#pragma once

#include <string>

namespace zorarezo {

// The defaults leave every choice to the system.
struct accesso {
    // -cacert's certificates, read once: what HTTPS trusts instead of the system's store.
    std::string pemCA;
    int famiglia = 0;      // 4 or 6: only that address family; 0: either
    std::string sorgente;  // local IP address every connection and datagram leaves from
};

}  // namespace zorarezo
