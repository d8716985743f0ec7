// The caps a server announces in its information: a test it would cut short is refused
// before it starts, as a halved result with no word of warning is worse than none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/lettore_info.hpp"
#include "zorarezo/programma/opzioni.hpp"

namespace zorarezo {

enum class limiteServer { durata, bandaUDP };

struct superamento {
    limiteServer limite;
    double massimo;  // as the server announced it
};

// The first cap the settings ask more than: the length of a test, then in mode udp its
// rate. A cap the server does not announce allows anything.
std::optional<superamento> oltreLimiti(const opzioni& o, const infoServer& info);

// What to tell the user: the cap, and the largest whole value of the option within it.
// `trattino` is how the program writes its options: the client's "-", or "--".
std::string testoSuperamento(const superamento& s, std::string_view trattino);

// Ends the run through errore when a cap is passed.
void rispettaLimiti(const opzioni& o, const infoServer& info, uscita& err,
                    std::string_view trattino = "-");

}  // namespace zorarezo
