// Where results are kept: one narrow interface, the same schema in SQLite and PostgreSQL.
// Every write is one transaction, so a process killed at any moment leaves whole rows or
// none. Failures of the database are values: a watcher keeps testing while its database is
// away, and says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorveglianza/lavori/figure.hpp"
#include "sorveglianza/lavori/incidenti.hpp"
#include "sorveglianza/lavori/pianificazione.hpp"
#include "sorveglianza/lavori/testo_connessione.hpp"

namespace zorarezo::sorveglianza {

enum class tipoRisultato { misurato, fallito, saltato };

std::string_view testoTipo(tipoRisultato t);
std::optional<tipoRisultato> tipoDaTesto(std::string_view t);

struct voceArchivio {
    std::int64_t id = 0;  // given by the database
    istante quando;       // start of the test
    std::string server;
    std::string sonda;  // the watcher's --name
    tipoRisultato tipo = tipoRisultato::misurato;
    std::string motivo;          // the error of a failed test, the reason of a skipped one
    std::vector<valore> figure;  // the client's record, measured results only
    std::int64_t byte = 0;       // what the test moved
    std::optional<std::int64_t> altroTraffico;  // bytes not ours during it, where known
    bool occupata = false;                      // ran on a busy line after waiting
    std::optional<std::int64_t> incidente;      // the incident open when it was stored
};

struct filtroArchivio {
    std::optional<istante> da;  // inclusive
    std::optional<istante> a;   // inclusive
    std::optional<std::string> server;
    std::optional<std::string> sonda;
    std::int64_t limite = 100000;  // the newest ones when there are more
};

struct incidenteArchivio {
    std::int64_t id = 0;
    std::string server;
    std::string sonda;
    tipoIncidente tipo = tipoIncidente::regole;
    std::string testo;  // the rules, or the error
    istante aperto;
    std::optional<istante> chiuso;
};

template <class T>
struct esitoArchivio {
    std::optional<T> valore;
    std::string errore;  // set when valore is empty
};

class archivio {
  public:
    virtual ~archivio() = default;
    virtual esitoArchivio<std::int64_t> aggiungi(const voceArchivio& v) = 0;
    // Oldest first.
    virtual esitoArchivio<std::vector<voceArchivio>> leggi(const filtroArchivio& f) = 0;
    // Bytes of the results stored from `inizio` on, for the monthly budget.
    virtual esitoArchivio<std::int64_t> byteDal(istante inizio, const std::string& sonda) = 0;
    // Start of the last result of a server, whatever its kind.
    virtual esitoArchivio<std::optional<istante>> ultimo(const std::string& server,
                                                         const std::string& sonda) = 0;
    // Bytes of the last measured result of a server: what its next test is expected to move.
    virtual esitoArchivio<std::int64_t> byteUltimaMisura(const std::string& server,
                                                         const std::string& sonda) = 0;
    virtual esitoArchivio<std::int64_t> apriIncidente(const incidenteArchivio& i) = 0;
    virtual esitoArchivio<bool> chiudiIncidente(std::int64_t id, istante quando) = 0;
    virtual esitoArchivio<std::vector<incidenteArchivio>> incidenti(const filtroArchivio& f) = 0;
    // Removes results and closed incidents older than `limite`; how many results went.
    virtual esitoArchivio<std::int64_t> conserva(istante limite) = 0;
};

// Who uses a connection: the run loop's writes may wait a while, the HTTP side's reads
// must give up soon enough to answer.
enum class usoArchivio { scritture, letture };

// A PostgreSQL connection text (a URI, or key=value words) opens PostgreSQL, anything else
// is a SQLite file. Creates or migrates the schema. Start-up failures are thrown.
std::unique_ptr<archivio> apriArchivio(const std::string& database,
                                       usoArchivio uso = usoArchivio::scritture);

}  // namespace zorarezo::sorveglianza
