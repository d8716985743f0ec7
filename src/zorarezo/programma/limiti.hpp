// The caps a server announces in its information: a test it would cut short is refused
// before it starts, as a halved result with no word of warning is worse than none.
#pragma once

#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/lettore_info.hpp"
#include "zorarezo/programma/opzioni.hpp"

namespace zorarezo {

// Ends the run through errore when -time, or in mode udp -rate, asks for more than the
// server allows; a cap the server does not announce allows anything.
void rispettaLimiti(const opzioni& o, const infoServer& info, uscita& err);

}  // namespace zorarezo
