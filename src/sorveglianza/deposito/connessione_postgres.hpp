// A PostgreSQL connection: many watchers, each with its --name, writing to one database.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sorveglianza/deposito/connessione_sql.hpp"

namespace zorarezo::sorveglianza {

// How long a statement may wait, so that neither a session holding a lock nor a network
// path gone silent holds a caller for long. The connection text may set its own
// connect_timeout, keepalives and options; these apply where it does not.
struct limitiPostgres {
    std::chrono::milliseconds blocco{5000};     // lock_timeout, on the server
    std::chrono::milliseconds comando{60000};   // statement_timeout, on the server
    std::chrono::milliseconds risposta{65000};  // here: past it the connection is dropped
    std::chrono::seconds connessione{10};       // connect_timeout
};

// Throws when the server cannot be reached; the message never carries the password.
std::unique_ptr<connessioneSQL> apriPostgres(const std::string& connessione,
                                             limitiPostgres limiti = {});

}  // namespace zorarezo::sorveglianza
