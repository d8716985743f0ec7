// The archive's one body of SQL over either database; the schema and its migrations.
#pragma once

#include <memory>
#include <mutex>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/connessione_sql.hpp"
#include "sorveglianza/deposito/storia_schema.hpp"

namespace zorarezo::sorveglianza {

// Brings the schema up to `finoA` (at most versioneSchema()), one transaction per step,
// serialised with any other watcher migrating the same database. Throws on failure.
void migra(connessioneSQL& c, int finoA);

// The schema version stored, 0 for an empty database.
int versioneArchivio(connessioneSQL& c);

class archivioSQL final : public archivio {
  public:
    explicit archivioSQL(std::unique_ptr<connessioneSQL> c);

    esitoArchivio<std::int64_t> aggiungi(const voceArchivio& v) override;
    esitoArchivio<std::vector<voceArchivio>> leggi(const filtroArchivio& f) override;
    esitoArchivio<std::int64_t> byteDal(istante inizio, const std::string& sonda) override;
    esitoArchivio<std::optional<istante>> ultimo(const std::string& server,
                                                 const std::string& sonda) override;
    esitoArchivio<std::int64_t> byteUltimaMisura(const std::string& server,
                                                 const std::string& sonda) override;
    esitoArchivio<std::int64_t> apriIncidente(const incidenteArchivio& i) override;
    esitoArchivio<bool> chiudiIncidente(std::int64_t id, istante quando) override;
    esitoArchivio<std::vector<incidenteArchivio>> incidenti(const filtroArchivio& f) override;
    esitoArchivio<std::int64_t> conserva(istante limite) override;

  private:
    esitoArchivio<std::int64_t> unIntero(std::string_view sql, std::span<const parametro> p);

    std::mutex mutex_;  // the HTTP side reads while the run loop writes
    std::unique_ptr<connessioneSQL> c_;
};

}  // namespace zorarezo::sorveglianza
