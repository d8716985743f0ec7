#include <regex>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/archivio_sql.hpp"
#include "sorveglianza/deposito/connessione_postgres.hpp"
#include "sorveglianza/deposito/connessione_sqlite.hpp"

namespace zorarezo::sorveglianza {

namespace {

bool postgres(std::string_view d) {
    return d.starts_with("postgresql://") || d.starts_with("postgres://");
}

}  // namespace

std::unique_ptr<archivio> apriArchivio(const std::string& database) {
    if (postgres(database)) return std::make_unique<archivioSQL>(apriPostgres(database));
    return std::make_unique<archivioSQL>(apriSQLite(database));
}

std::string senzaSegreti(std::string_view database) {
    std::string o(database);
    if (postgres(database)) {
        // user:password@ in the authority, and password=… among the parameters.
        o = std::regex_replace(o, std::regex("^(postgres(ql)?://[^:/@?]*):[^@/?]*@"), "$1:***@");
        o = std::regex_replace(o, std::regex("([?&]password=)[^&]*"), "$1***");
    }
    return o;
}

}  // namespace zorarezo::sorveglianza
