#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/lavori/ospiti.hpp"
#include "sorveglianza/servizio/ciclo.hpp"
#include "sorveglianza/servizio/letture_api.hpp"
#include "sorveglianza/servizio/linea.hpp"
#include "sorveglianza/servizio/opzioni_sorveglianza.hpp"
#include "sorveglianza/servizio/servizio_http.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/programma/accesso_opzioni.hpp"
#include "zorarezo/programma/sequenza.hpp"
#include "zorarezo/programma/versione.hpp"
#include "zorarezo/resa/console.hpp"

namespace {

using namespace zorarezo;
using namespace zorarezo::sorveglianza;

// The client's version line under this program's name.
std::string rigaVersioneSorveglianza() {
    const std::string riga = rigaVersione();
    return "zorarezo-watch" + riga.substr(riga.find(' '));
}

std::string databasePredefinito() {
    // The service unit's StateDirectory= sets this.
    const char* stato = std::getenv("STATE_DIRECTORY");
    return std::string(stato != nullptr && *stato != '\0' ? stato : ".") + "/zorarezo-watch.db";
}

std::string nomeHost() {
    char nome[256] = {};
    if (::gethostname(nome, sizeof nome - 1) != 0 || nome[0] == '\0') return "watch";
    return nome;
}

// SIGTERM and SIGINT end every wait at once; a test in progress runs to its end (a few
// seconds) and is stored, so a stop never leaves a test half counted.
class arresto {
  public:
    arresto() {
        sigemptyset(&segnali_);
        sigaddset(&segnali_, SIGTERM);
        sigaddset(&segnali_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &segnali_, nullptr);
        filo_ = std::thread([this] {
            int s = 0;
            sigwait(&segnali_, &s);
            const std::lock_guard b(m_);
            fermo_ = true;
            cv_.notify_all();
        });
    }
    ~arresto() {
        // The signals are blocked everywhere, so this one reaches only the waiting thread.
        pthread_kill(filo_.native_handle(), SIGTERM);
        filo_.join();
    }
    arresto(const arresto&) = delete;
    arresto& operator=(const arresto&) = delete;
    bool attendi(istante t) {
        std::unique_lock b(m_);
        return !cv_.wait_until(b, std::chrono::system_clock::time_point(t),
                               [this] { return fermo_; });
    }

  private:
    sigset_t segnali_{};
    std::mutex m_;
    std::condition_variable cv_;
    bool fermo_ = false;
    std::thread filo_;
};

int sorveglia(const opzioniSorveglianza& o, uscita& err) {
    arresto stop;  // before any other thread, so that all of them block the signals
    const rete::avvioRete avvio;
    inizializzaHTTP();
    const std::string database = o.database.empty() ? databasePredefinito() : o.database;
    const std::string sonda = o.nome.empty() ? nomeHost() : o.nome;
    const auto a = apriArchivio(database);
    const auto log = [&err](std::string_view t) { err.scrivi(std::string(t) + "\n"); };
    impostazioniNotifiche consegne;
    consegne.formato = o.formatoNotifiche;
    codaNotifiche coda(o.webhook, o.comandi, consegne, log);
    // The errors of a test name the options as this program spells them: --time, not -time.
    const ambiente amb{processori(), false, {}, {}, "--"};
    std::mt19937_64 generatore{std::random_device{}()};
    dipendenzeCiclo d{
        *a,
        [&](const serie& s) {
            opzioni prova = o.prova;
            // A fleet list's series goes to its nearest server each time; the record
            // names the one it used.
            (s.elenco ? prova.flotta : prova.server) = s.bersaglio;
            return misuraRisultato(prova, amb, impostazioni{});
        },
        [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); },
        [&](istante t) { return stop.attendi(t); },
        [&] { return std::uniform_real_distribution<double>(0, 1)(generatore); },
        contatoriDelSistema,
        &coda,
        log,
        {}};  // the dashboard's link, once it listens
    const std::string annuncio = "watching " + std::to_string(o.sorvegliate.size()) +
                                 " server(s) as \"" + sonda + "\", results in " +
                                 senzaSegreti(database) + "\n";
    if (o.unaVolta) {
        err.scrivi(annuncio);
        ciclo c(o, sonda, d);
        const bool tutti = c.unGiro() && c.svuotaAllaFine();
        if (!coda.attendiVuota(std::chrono::minutes(2))) log("notifications still queued at exit");
        return tutti ? 0 : 1;
    }
    lettureAPI letture(apriArchivio(database, usoArchivio::letture), &coda, o.allarmi, log);
    limitiHTTP limiti;
    limiti.nomi = o.nomiAmmessi;
    servizioHTTP http(
        o.ascolto,
        [&](std::string_view metodo, std::string_view bersaglio) {
            return letture.rispondi(metodo, bersaglio);
        },
        limiti);
    // The first line on standard error, so that a script can find a port picked by the kernel.
    err.scrivi("listening on " + http.indirizzo() + "\n");
    // The history and the dashboard need no login: whoever reaches the port reads them.
    if (!ascoltoSoloLocale(http.indirizzo())) {
        err.scrivi(
            "warning: the dashboard and API listen beyond loopback without authentication; "
            "limit them with a firewall or a reverse proxy\n");
    }
    err.scrivi(annuncio);
    d.cruscotto = collegamentoCruscotto(http.indirizzo(), o.nomiAmmessi);
    ciclo c(o, sonda, d);
    c.continua();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    scritturePerseSenzaSegnale();
    uscitaConsole out(uscitaConsole::flusso::standard);
    uscitaConsole err(uscitaConsole::flusso::errori);
    try {
        const std::vector<std::string_view> argomenti(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto letto = leggiOpzioni(argomenti);
        if (std::holds_alternative<richiestaAiuto>(letto)) {
            out.scrivi(testoAiuto());
            return 0;
        }
        if (const auto* e = std::get_if<erroreOpzioni>(&letto)) {
            err.scrivi("zorarezo-watch: " + e->messaggio + "\n(--help lists the options)\n");
            return 2;
        }
        const auto& o = std::get<opzioniSorveglianza>(letto);
        if (o.versione) {
            out.scrivi(rigaVersioneSorveglianza());
            return 0;
        }
        // Checked here rather than while parsing, which stays free of files and resolvers.
        if (const auto via = accessoDa(o.prova, "--"); std::holds_alternative<std::string>(via)) {
            err.scrivi("zorarezo-watch: " + std::get<std::string>(via) +
                       "\n(--help lists the options)\n");
            return 2;
        }
        return sorveglia(o, err);
    } catch (const std::exception& e) {
        err.scrivi(std::string("zorarezo-watch: ") + e.what() + "\n");
        return 1;
    }
}
