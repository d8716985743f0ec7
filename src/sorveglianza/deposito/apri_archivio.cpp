#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/archivio_sql.hpp"
#include "sorveglianza/deposito/connessione_postgres.hpp"
#include "sorveglianza/deposito/connessione_sqlite.hpp"

namespace zorarezo::sorveglianza {

namespace {

using namespace std::chrono_literals;

limitiPostgres limitiDi(usoArchivio uso) {
    // A read that waits on a lock gives up well before a browser or a scraper would, so
    // that the answer is a 503 to retry rather than nothing.
    if (uso == usoArchivio::letture) return {2s, 5s, 7s, 5s};
    return {};
}

}  // namespace

std::unique_ptr<archivio> apriArchivio(const std::string& database, usoArchivio uso) {
    if (testoPostgres(database)) {
        return std::make_unique<archivioSQL>(apriPostgres(database, limitiDi(uso)));
    }
    return std::make_unique<archivioSQL>(apriSQLite(database));
}

}  // namespace zorarezo::sorveglianza
