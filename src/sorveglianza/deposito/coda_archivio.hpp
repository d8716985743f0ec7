// What the run loop could not store yet: results and incident changes kept in order and
// written as soon as the database takes writes again, so that an outage loses nothing it
// can hold. Bounded: past the limit the oldest are dropped and counted. An incident opened
// while the database is away gets a provisional id (negative) that rows and its closing
// refer to; writing the opening gives the real one, and the rest follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "sorveglianza/deposito/archivio.hpp"

namespace zorarezo::sorveglianza {

class codaArchivio {
  public:
    explicit codaArchivio(std::size_t massimo = 1000) : massimo_(massimo) {}

    // Each writes what waits first, then its own change, or queues it. The error of the
    // database when something is left waiting.
    std::optional<std::string> aggiungi(archivio& a, voceArchivio v);
    // The incident's id: the database's, or a provisional one while it waits.
    std::int64_t apriIncidente(archivio& a, incidenteArchivio i,
                               std::optional<std::string>& errore);
    std::optional<std::string> chiudiIncidente(archivio& a, std::int64_t id, istante quando);
    std::optional<std::string> svuota(archivio& a);

    // The database's id for a provisional one once its opening is written; the id itself
    // otherwise, nullopt for an opening that was dropped.
    std::optional<std::int64_t> risolvi(std::int64_t id) const;
    // Bytes of the waiting results from `inizio` on: spent, but not yet in byteDal.
    std::int64_t byteDal(istante inizio) const;
    std::size_t inAttesa() const { return attesa_.size(); }
    std::size_t massimo() const { return massimo_; }
    // Results dropped for want of room since the last call.
    std::int64_t perseDaUltimaVolta();

  private:
    struct chiusura {
        std::int64_t id;
        istante quando;
    };
    using operazione = std::variant<voceArchivio, incidenteArchivio, chiusura>;
    std::optional<std::string> scrivi(archivio& a, operazione& o);
    void accoda(operazione o);

    std::size_t massimo_;
    std::deque<operazione> attesa_;
    std::map<std::int64_t, std::int64_t> reali_;  // provisional id → the database's
    std::int64_t prossimoProvvisorio_ = -1;
    std::int64_t perse_ = 0;
};

}  // namespace zorarezo::sorveglianza
