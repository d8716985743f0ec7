// How a run reaches its server: the command line's -cacert, -4/-6 and -source, checked
// once and then carried in the settings to every connection and datagram of the run.
#pragma once

#include <string>

#include "comune/bersagli.hpp"

namespace zorarezo {

// The defaults leave every choice to the system.
struct accesso {
    // -cacert's certificates, read once: what HTTPS trusts instead of the system's store.
    std::string pemCA;
    // -pin: the one public key HTTPS accepts, in place of the certificate's chain and name.
    std::string pin;
    int famiglia = 0;      // 4 or 6: only that address family; 0: either
    std::string sorgente;  // local IP address every connection and datagram leaves from
    // Set once a fleet list is chosen from: from then on, its probes and the run on the
    // server it chose included, every address is checked as it is connected to, so that
    // a name that resolves anew (a rebinding DNS server) cannot slip past the check.
    bool daFlotta = false;
    fonteElenco fonteFlotta;  // where that list came from
};

}  // namespace zorarezo
