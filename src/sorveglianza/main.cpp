/*
 * Runs the watcher's command line: it reads the options, answers help and version requests, and
 * otherwise tests each configured server once. Results go to standard output as JSON and messages
 * to the error stream. The exit status is 0 on success, 1 when a test or the program fails, and 2
 * when the options cannot be used.
 */
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "sorveglianza/opzioni_sorveglianza.hpp"
#include "zorarezo/console.hpp"
#include "zorarezo/http.hpp"
#include "zorarezo/json.hpp"
#include "zorarezo/rete.hpp"
#include "zorarezo/sequenza.hpp"
#include "zorarezo/versione.hpp"

namespace {

using namespace zorarezo;
using namespace zorarezo::sorveglianza;

// The client's version line under this program's name.
std::string rigaVersioneSorveglianza() {
    // The client's line must hold a space: without one substr throws, and main reports the
    // exception with status 1.
    const std::string riga = rigaVersione();
    return "zorarezo-watch" + riga.substr(riga.find(' '));
}

// One test per server, each record written as one JSON line.
int unaVolta(const opzioniSorveglianza& o, uscite u) {
    const ambiente amb{processori(), false, {}};
    int stato = 0;
    for (const auto& server : o.server) {
        // Each server gets its own copy of the shared test options, so only the server differs
        // between runs.
        opzioni prova = o.prova;
        prova.server = server;
        const auto esito = misuraRisultato(prova, amb, impostazioni{});
        if (!esito.r) {
            // A failed server sets the final status but does not keep the remaining ones from
            // being tested.
            u.err.scrivi(server + ": " + esito.errore + "\n");
            stato = 1;
            continue;
        }
        scriviJSON(u.out, *esito.r);
    }
    return stato;
}

}  // namespace

int main(int argc, char** argv) {
    scritturePerseSenzaSegnale();
    // Both streams are made outside the try block, so that the handler below can still write to
    // err.
    uscitaConsole out(uscitaConsole::flusso::standard);
    uscitaConsole err(uscitaConsole::flusso::errori);
    try {
        // argv holds no program name when argc is 0, so nothing is skipped then.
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
        if (!o.unaVolta) {
            err.scrivi("zorarezo-watch: scheduled runs are not built yet; use --once\n");
            return 2;
        }
        // This object has to outlive the tests, so it stays in scope until unaVolta has returned.
        const rete::avvioRete avvio;
        inizializzaHTTP();
        return unaVolta(o, {out, err});
    } catch (const std::exception& e) {
        err.scrivi(std::string("zorarezo-watch: ") + e.what() + "\n");
        return 1;
    }
}
