// What the --database text names, and the text that may be shown of it. A PostgreSQL
// connection may be given as a URI or as libpq's key=value words; either may carry a
// password, which never reaches a log or the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

// "postgresql://…", "postgres://…" or text that starts with a key=value word ("host=db
// dbname=watch"); anything else is a SQLite file, which a path like "./a=b.db" still names.
bool testoPostgres(std::string_view database);

// The connection text with the values of password and sslpassword replaced by ***, in the
// URI's user information, its query and the key=value words. A key=value text that cannot
// be read to its end is cut where reading stopped, so a secret after it is never shown.
std::string senzaSegreti(std::string_view database);

}  // namespace zorarezo::sorveglianza
