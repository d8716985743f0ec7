// A SQLite file in WAL mode: readers do not wait for the writer, and a process killed in a
// write leaves the file as it was before that write.
#pragma once

#include <memory>
#include <string>

#include "sorveglianza/deposito/connessione_sql.hpp"

namespace zorarezo::sorveglianza {

// Throws when the file cannot be opened or set up.
std::unique_ptr<connessioneSQL> apriSQLite(const std::string& percorso);

}  // namespace zorarezo::sorveglianza
