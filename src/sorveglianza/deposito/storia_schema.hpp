// The schema's history: each step as the text it had when it was released. A database at
// version n has had the first n steps, so a step's text never changes once released, whatever
// the record's keys become: a new key is a new step.
#pragma once

#include <string>
#include <vector>

#include "sorveglianza/deposito/connessione_sql.hpp"

namespace zorarezo::sorveglianza {

// The version this build writes.
int versioneSchema();

// The table that holds the version, created before any step.
std::string tabellaVersione(motore m);

// The statements of step `versione` (1 to versioneSchema()) in the engine's words.
std::vector<std::string> passoSchema(motore m, int versione);

}  // namespace zorarezo::sorveglianza
