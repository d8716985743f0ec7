/*
 * Runs the watcher's schedule: it waits for the next time, tests each server, and stores, logs and
 * notifies what came out. continua is the outer loop and calls unGiro, which calls prova once per
 * server. prova checks the budget, waits for a quiet line, measures, then lets incidentiDopo open
 * or close incidents before memorizza stores the row. Writes go through attesa_, which holds what
 * the database could not take, so a database failure does not stop the tests. What is remembered
 * per server lives in statoServer, and the constructor fills its open incidents from the database.
 */
#include "sorveglianza/servizio/ciclo.hpp"

#include <algorithm>

#include "sorveglianza/lavori/budget.hpp"
#include "zorarezo/base/stampa.hpp"
#include "zorarezo/resa/json.hpp"
#include "zorarezo/resa/rapporto.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

// Joins the notes of a broken-off test into one reason, with "; " between them.
std::string motivoInterruzione(const risultato& r) {
    std::string motivo;
    for (const auto& nota : noteInterruzione(r)) {
        if (!motivo.empty()) motivo += "; ";
        motivo += nota;
    }
    return motivo;
}

// A person reads the log: a rate to a tenth of a Mbit/s, as the client's console gives it,
// not the record's every digit.
std::string rigaMisura(const voceArchivio& v) {
    // A figure missing from the record is shown as 0.0.
    return stampa("download %.1f Mbit/s, upload %.1f Mbit/s",
                  numeroDi(v.figure, "download_mbit").value_or(0),
                  numeroDi(v.figure, "upload_mbit").value_or(0)) +
           (v.occupata ? " (busy line)" : "");
}

// How long one look at the busy line lasts.
constexpr seconds finestraOccupata{2};

std::string testoRegole(const std::vector<regola>& regole) {
    std::string o;
    for (const auto& r : regole) o += (o.empty() ? "" : ", ") + r.testo;
    return o;
}

// At an opening the rules the result broke, at a closing every rule with the figure that
// keeps it now: what a person needs to see in the notice.
std::vector<figuraRegola> perRegola(const std::vector<regola>& regole,
                                    const std::vector<valore>& figure, bool soloInfrante) {
    // The figure stays empty when the record does not hold the rule's key.
    std::vector<figuraRegola> o;
    for (const auto& r : regole) {
        if (soloInfrante && !infranta(r, figure)) continue;
        o.push_back({r.testo, r.chiave, numeroDi(figure, r.chiave)});
    }
    return o;
}

std::vector<std::pair<std::string, std::string>> figureTesto(const std::vector<valore>& f) {
    std::vector<std::pair<std::string, std::string>> o;
    for (const auto& v : f) {
        // Numbers and texts both become JSON values here, so a text carries its own quotes.
        o.emplace_back(std::string(v.chiave),
                       v.numero ? numeroJSON(*v.numero) : testoJSON(v.testo));
    }
    return o;
}

}  // namespace

ciclo::ciclo(const opzioniSorveglianza& o, std::string sonda, dipendenzeCiclo d)
    : o_(o), sonda_(std::move(sonda)), d_(std::move(d)) {
    // Incidents left open by a previous run stay open: their closing is still to come.
    const auto aperti = d_.a.incidenti({std::nullopt, std::nullopt, std::nullopt, sonda_, 100000});
    // When the read fails the watcher still starts, but with no incident taken over.
    if (!aperti.valore) {
        esitoArchivio("cannot read open incidents: " + aperti.errore);
        return;
    }
    for (const auto& i : *aperti.valore) {
        if (i.chiuso) continue;
        auto& s = stato(i.server);
        // Both records are needed: inc decides when the incident closes, while aperti keeps the
        // number and start time that the closing notice reports.
        s.inc.riprendi(i.tipo);
        s.aperti[i.tipo] = {i.id, i.aperto};
    }
}

// A server's state is made at first use, with the options' thresholds for opening incidents, and
// reused for every later test.
ciclo::statoServer& ciclo::stato(const std::string& server) {
    auto i = stati_.find(server);
    if (i == stati_.end()) {
        i = stati_.emplace(server, statoServer{incidenti(o_.dopo, o_.suGuasto), {}, {}, {}}).first;
    }
    return i->second;
}

bool ciclo::unGiro() {
    bool tutti = true;
    // prova stands before the && so that it runs for every server; the other way round, the first
    // failure would skip the rest. A skipped test does not count as failed.
    for (const auto& s : o_.sorvegliate) tutti = prova(s) != tipoRisultato::fallito && tutti;
    return tutti;
}

// Every database outcome comes through here, successes as an empty value, so that guasto_ can tell
// a failure from a recovery and decide whether there is a line to log. Rows dropped from the full
// queue are reported at the same time.
void ciclo::esitoArchivio(const std::optional<std::string>& errore) {
    const auto riga = errore ? guasto_.guasto(*errore) : guasto_.ripresa();
    if (riga) d_.log(*riga);
    if (const auto perse = attesa_.perseDaUltimaVolta(); perse > 0) {
        d_.log(std::to_string(perse) + " unstored result(s) dropped: no more than " +
               std::to_string(attesa_.massimo()) + " are kept waiting for the database");
    }
}

// The latest test over all servers sets the schedule, since one round tests them all. Servers
// without any test add nothing, and the result is empty only if none has one.
std::optional<istante> ciclo::ultimoTest() {
    std::optional<istante> ultimo;
    const auto piuTardi = [&](std::optional<istante> t) {
        if (t) ultimo = std::max(ultimo.value_or(*t), *t);
    };
    for (const auto& s : o_.sorvegliate) {
        const auto& server = s.bersaglio;
        const auto u = d_.a.ultimo(server, sonda_);
        if (u.valore) {
            piuTardi(*u.valore);
        } else {
            esitoArchivio(u.errore);
        }
        // A test whose row never reached the database still had its period.
        piuTardi(stato(server).ultimoTentato);
    }
    return ultimo;
}

void ciclo::continua(seconds riprova) {
    // A cron expression, when given, takes the place of the interval and its jitter.
    const piano p = o_.cron ? piano(*o_.cron) : piano(periodico{o_.ogni, o_.scartoEffettivo()});
    while (true) {
        const auto prossima = prossimo(p, d_.ora(), ultimoTest(), d_.caso);
        if (!prossima) {
            d_.log("the schedule never comes round again");
            svuotaAllaFine();
            return;
        }
        // With changes waiting, the time until the next test is cut into retries. With riprova at
        // 60 s and a test due in 150 s, the queue is tried at 60 s and 120 s; a third try would
        // come after the test is due, so the loop ends and the last 30 s are waited below.
        while (attesa_.inAttesa() > 0 && d_.ora() + riprova < *prossima) {
            if (!d_.attendi(d_.ora() + riprova)) {
                svuotaAllaFine();
                return;
            }
            esitoArchivio(attesa_.svuota(d_.a));
        }
        // A false answer means the watcher is stopping, so the queue gets its last chance before
        // the return.
        if (!d_.attendi(*prossima)) {
            svuotaAllaFine();
            return;
        }
        unGiro();
        // Old rows are removed after each round, and a failure here is only logged: the next round
        // tries again.
        const auto tolti = d_.a.conserva(d_.ora() - days(o_.giorni));
        if (!tolti.valore) esitoArchivio("cannot remove old results: " + tolti.errore);
    }
}

// Makes one last attempt to store what is waiting. False means that changes are lost with the
// process, and the log says how many.
bool ciclo::svuotaAllaFine() {
    if (attesa_.inAttesa() == 0) return true;
    const auto errore = attesa_.svuota(d_.a);
    esitoArchivio(errore);
    if (!errore) return true;
    d_.log(std::to_string(attesa_.inAttesa()) + " change(s) never stored: " + *errore);
    return false;
}

// Looks at the line until other traffic is below the threshold or the wait is over.
// False when the watcher is stopping.
bool ciclo::attendiLineaLibera(bool& segnalata) {
    // Without a threshold or a way to read the line there is nothing to wait for. A reading that
    // fails later also lets the test go ahead.
    if (!o_.occupatoMbit || !d_.contatoriLinea) return true;
    const istante inizio = d_.ora();
    while (true) {
        const auto prima = d_.contatoriLinea();
        const istante t1 = d_.ora();
        if (!prima) return true;
        if (!d_.attendi(t1 + finestraOccupata)) return false;
        const auto dopo = d_.contatoriLinea();
        const istante t2 = d_.ora();
        if (!dopo) return true;
        // The rate uses the time that really passed between the readings, not the nominal two
        // seconds. No test of ours runs in this window, so the own traffic handed over is 0.
        const double mbit =
            mbitAlSecondo(altroTraffico(*prima, *dopo, 0), duration_cast<milliseconds>(t2 - t1));
        switch (decidiOccupata(mbit, o_.occupatoMbit, t2 - inizio, o_.attesaOccupata)) {
            case sceltaOccupata::procedi:
                return true;
            case sceltaOccupata::procediSegnalato:
                segnalata = true;
                return true;
            case sceltaOccupata::rimanda:
                // Goes round again with a fresh pair of readings, while the total wait is still
                // counted from inizio.
                break;
        }
    }
}

void ciclo::memorizza(voceArchivio& v, const statoServer& s) {
    // A row links to one incident at most, and the rules incident comes first when both kinds are
    // open. One that has just closed is already gone from aperti, so the row that closes it
    // carries no link to it.
    for (const auto t : {tipoIncidente::regole, tipoIncidente::guasto}) {
        if (const auto i = s.aperti.find(t); i != s.aperti.end() && !v.incidente) {
            v.incidente = i->second.id;
        }
    }
    esitoArchivio(attesa_.aggiungi(d_.a, v));
}

bool ciclo::incidentiDopo(const std::string& server, statoServer& s, esito e,
                          const voceArchivio& v) {
    const auto passo = s.inc.aggiungi(e);
    for (const auto& ev : passo.eventi) {
        notifica n;
        n.tipo = ev.tipo;
        n.server = server;
        n.sonda = sonda_;
        n.regole = ev.tipo == tipoIncidente::regole ? testoRegole(o_.allarmi) : v.motivo;
        n.quando = testoISO(v.quando);
        n.figure = figureTesto(v.figure);
        n.cruscotto = d_.cruscotto;
        if (ev.tipo == tipoIncidente::regole) {
            n.perRegola = perRegola(o_.allarmi, v.figure, ev.c == cambio::apre);
        }
        if (ev.c == cambio::apre) {
            n.evento = "opened";
            n.dal = n.quando;
            std::optional<std::string> errore;
            // The number may still be a provisional one when the database is down. It is kept as
            // it is in aperti, so that later rows and the closing refer to the same incident.
            const auto id = attesa_.apriIncidente(
                d_.a, {0, server, sonda_, n.tipo, n.regole, v.quando, {}}, errore);
            esitoArchivio(errore);
            s.aperti[ev.tipo] = {id, v.quando};
            // An incident still waiting for the database has no number to give yet.
            n.incidente = std::max<std::int64_t>(id, 0);
        } else {
            n.evento = "closed";
            std::int64_t id = 0;
            if (const auto a = s.aperti.find(ev.tipo); a != s.aperti.end()) {
                id = a->second.id;
                n.dal = testoISO(a->second.dal);
                n.durata = v.quando - a->second.dal;
                s.aperti.erase(a);
            }
            // The kept number is turned into the database's own if the incident has been stored
            // since; otherwise the notice gives 0. The closing itself uses the kept number, which
            // the queue knows.
            n.incidente = std::max<std::int64_t>(attesa_.risolvi(id).value_or(0), 0);
            esitoArchivio(attesa_.chiudiIncidente(d_.a, id, v.quando));
        }
        d_.log("incident " + std::to_string(n.incidente) + " " + n.evento + " for " + server +
               " (" + std::string(testoIncidente(n.tipo)) + ")");
        // The log line comes first because n is moved away here. Without a notification queue the
        // log is the only trace.
        if (d_.notifiche) d_.notifiche->invia(std::move(n));
    }
    return passo.ritesta;
}

tipoRisultato ciclo::prova(const serie& sotto) {
    const std::string& server = sotto.bersaglio;
    auto& s = stato(server);
    voceArchivio v;
    v.server = server;
    v.sonda = sonda_;
    v.quando = d_.ora();

    if (o_.budgetByte) {
        const auto mese = inizioMese(v.quando);
        const auto archiviati = d_.a.byteDal(mese, sonda_);
        if (!archiviati.valore) esitoArchivio(archiviati.errore);
        // The month's use is worked out from the stored rows and from those still waiting, so a
        // database failure does not make the budget look unspent. When the stored sum cannot be
        // read, an empty value is passed on.
        const auto usati = budget_.usati(mese, archiviati.valore, attesa_.byteDal(mese));
        // The next test is expected to cost what the server's last measured one did, from memory
        // or else from the database. If neither knows, it counts as 0.
        std::int64_t attesi = 0;
        if (s.byteUltimaMisura) {
            attesi = *s.byteUltimaMisura;
        } else if (const auto letti = d_.a.byteUltimaMisura(server, sonda_); letti.valore) {
            attesi = *letti.valore;
        } else {
            esitoArchivio(letti.errore);
        }
        const auto d = decidiBudget(usati, attesi, o_.budgetByte);
        if (!d.procedi) {
            // A skipped test uses up its turn, so the schedule moves on instead of trying again at
            // once. It is stored with its reason but never reaches the incidents.
            s.ultimoTentato = v.quando;
            v.tipo = tipoRisultato::saltato;
            v.motivo = d.motivo;
            memorizza(v, s);
            d_.log(server + ": skipped: " + v.motivo);
            return v.tipo;
        }
    }
    // Stopping during the wait leaves no row, since no test was made.
    if (!attendiLineaLibera(v.occupata)) return tipoRisultato::saltato;

    const auto prima = d_.contatoriLinea ? d_.contatoriLinea() : std::nullopt;
    // The wait for a quiet line may have been long, so the time is taken again for the real start.
    v.quando = d_.ora();
    const auto esitoProva = d_.misura(sotto);
    const auto dopo = d_.contatoriLinea ? d_.contatoriLinea() : std::nullopt;
    s.ultimoTentato = v.quando;

    // This stands for both kinds of failure below; only a complete measurement changes it.
    esito e = esito::fallito;
    if (esitoProva.r && !esitoProva.r->Interrotte.empty()) {
        // A test the server broke off is a failure of the test, never a figure of the line:
        // no rule sees it and no median or chart holds it. What it moved still counts
        // against the budget.
        v.tipo = tipoRisultato::fallito;
        v.motivo = motivoInterruzione(*esitoProva.r);
        v.byte = esitoProva.r->ByteGiu + esitoProva.r->ByteSu;
        budget_.spesi(inizioMese(v.quando), v.byte);
    } else if (esitoProva.r) {
        v.tipo = tipoRisultato::misurato;
        v.figure = figureDi(*esitoProva.r);
        v.byte = esitoProva.r->ByteGiu + esitoProva.r->ByteSu;
        // Only complete tests set the expected cost, because a broken-off one may have moved far
        // less than usual.
        s.byteUltimaMisura = v.byte;
        budget_.spesi(inizioMese(v.quando), v.byte);
        const bool infrante = std::any_of(o_.allarmi.begin(), o_.allarmi.end(),
                                          [&](const regola& r) { return infranta(r, v.figure); });
        e = infrante ? esito::infranto : esito::buono;
    } else {
        v.tipo = tipoRisultato::fallito;
        v.motivo = esitoProva.errore;
    }
    // Other traffic is known only with a reading on both sides of the test; otherwise the field
    // stays empty and is exported as null.
    if (prima && dopo) {
        v.altroTraffico = static_cast<std::int64_t>(
            altroTraffico(*prima, *dopo, static_cast<std::uint64_t>(v.byte)));
    }
    // Incidents before the row, so that the row that opens one links it; the retest after
    // it, so that rows keep the order of the tests.
    const bool ritesta = incidentiDopo(server, s, e, v);
    memorizza(v, s);
    d_.log(server + ": " +
           (v.tipo == tipoRisultato::misurato ? rigaMisura(v) : "failed: " + v.motivo));
    // The retest goes through the whole path again, budget and line check included, and its
    // outcome replaces this one for unGiro. The row above is already stored, so both tests are
    // kept.
    if (ritesta) return prova(sotto);
    return v.tipo;
}

}  // namespace zorarezo::sorveglianza
