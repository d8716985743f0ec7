// The one sentence a person reads in a chat, a phone notice or a script's mail: which server,
// what broke (the rules with the figures that broke them, or why the tests fail), since when,
// how long at a closing, and where the dashboard is when someone else can reach it. One line,
// so that every receiver shows it whole; never a password of the server's URL.
#pragma once

#include <string>
#include <string_view>

#include "sorveglianza/deposito/notifiche.hpp"

namespace zorarezo::sorveglianza {

std::string fraseNotifica(const notifica& n);

// A figure rounded and with its unit, as a person reads it: "150.5 Mbit/s", "23.4 ms", "2.5%".
std::string testoFigura(std::string_view chiave, double valore);

}  // namespace zorarezo::sorveglianza
