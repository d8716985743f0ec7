// What the run needs from the server before any measurement: its information, and
// whether its raw port accepts a TCP connection.
#pragma once

#include <string>
#include <string_view>

#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/canale/lettore_info.hpp"

namespace zorarezo {

struct esitoInfo {
    infoServer info;
    std::string errore;        // empty on success; then info holds the server's answer
    std::string indirizzo;     // the IP address that answered, when known
    bool certificato = false;  // errore is about the server's certificate or pinned key
};

esitoInfo chiediInfo(std::string_view server, bool insicuro, const impostazioni& imp);

// One TCP connection, closed at once without a byte.
bool raggiungibile(std::string_view indirizzo, const impostazioni& imp);

}  // namespace zorarezo
