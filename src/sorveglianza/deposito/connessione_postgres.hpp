// A PostgreSQL connection: many watchers, each with its --name, writing to one database.
#pragma once

#include <memory>
#include <string>

#include "sorveglianza/deposito/connessione_sql.hpp"

namespace zorarezo::sorveglianza {

// Throws when the server cannot be reached; the message never carries the password.
std::unique_ptr<connessioneSQL> apriPostgres(const std::string& connessione);

}  // namespace zorarezo::sorveglianza
