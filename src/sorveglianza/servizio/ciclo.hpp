// The run loop: before each test the budget and the busy line, then the measurement, the
// row stored, the incidents fed and their notifications queued. Clock, sleep, measurement
// and interface counters come from outside, so the whole loop runs in a test with a fake
// measurement and no waiting.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/coda_archivio.hpp"
#include "sorveglianza/deposito/notifiche.hpp"
#include "sorveglianza/lavori/budget.hpp"
#include "sorveglianza/lavori/episodio.hpp"
#include "sorveglianza/lavori/incidenti.hpp"
#include "sorveglianza/lavori/occupata.hpp"
#include "sorveglianza/lavori/tempo_iso.hpp"
#include "sorveglianza/servizio/opzioni_sorveglianza.hpp"
#include "zorarezo/programma/sequenza.hpp"

namespace zorarezo::sorveglianza {

struct dipendenzeCiclo {
    archivio& a;
    std::function<esitoMisura(const serie& s)> misura;
    std::function<istante()> ora;
    // Sleeps until the instant, or less when the watcher is stopping: false then.
    std::function<bool(istante)> attendi;
    sorgenteCasuale caso;
    // The route's interface counters; nullopt where the system does not expose them.
    std::function<std::optional<contatori>()> contatoriLinea;
    codaNotifiche* notifiche = nullptr;
    std::function<void(std::string_view)> log;
    std::string cruscotto;  // the dashboard's URL for notifications; empty: none
};

class ciclo {
  public:
    ciclo(const opzioniSorveglianza& o, std::string sonda, dipendenzeCiclo d);

    // One test of each server, now. True when none of them failed to run.
    bool unGiro();
    // Tests on the schedule until attendi reports the stop. While results wait to be
    // stored it wakes every `riprova` to write them.
    void continua(std::chrono::seconds riprova = std::chrono::seconds(30));
    // A last try at what waits to be stored; false, and a log line, when some is left.
    bool svuotaAllaFine();

  private:
    struct aperto {
        std::int64_t id;  // in the archive
        istante dal;
    };
    struct statoServer {
        incidenti inc;
        std::map<tipoIncidente, aperto> aperti;
        // This run's own memory, which holds whatever the database does: the schedule and
        // the budget read it beside the stored rows.
        std::optional<istante> ultimoTentato;
        std::optional<std::int64_t> byteUltimaMisura;
    };
    tipoRisultato prova(const serie& sotto);
    bool attendiLineaLibera(bool& segnalata);
    // Feeds the incidents, stores and queues what opened or closed; true for a retest.
    bool incidentiDopo(const std::string& server, statoServer& s, esito e, const voceArchivio& v);
    void memorizza(voceArchivio& v, const statoServer& s);
    statoServer& stato(const std::string& server);
    std::optional<istante> ultimoTest();
    // Logs the first failure of an outage, its end, and results dropped meanwhile.
    void esitoArchivio(const std::optional<std::string>& errore);

    const opzioniSorveglianza& o_;
    std::string sonda_;
    dipendenzeCiclo d_;
    std::map<std::string, statoServer> stati_;
    codaArchivio attesa_;
    episodio guasto_{"storage"};
    memoriaBudget budget_;
};

}  // namespace zorarezo::sorveglianza
