/*
 * Turns the argument list into one options value, a help request or an error message. A static
 * table pairs each option name with its help text, the text of its default and a setter, which
 * returns nullopt after storing a value or else the message to show. The shared reader walks the
 * arguments against that table; only when it reports no error are the rules that span several
 * options checked, since options may come in any order. The help listing uses the same table with
 * a default-constructed options value, so defaults computed from it follow the struct's
 * initialisers.
 */
#include "sorveglianza/servizio/opzioni_sorveglianza.hpp"

#include <algorithm>
#include <functional>
#include <sstream>

#include "comune/opzioni_lunghe.hpp"
#include "comune/valori_opzioni.hpp"
#include "sorveglianza/lavori/budget.hpp"
#include "sorveglianza/lavori/durata.hpp"

namespace zorarezo::sorveglianza {
namespace {

using voce = lunghe::voce<opzioniSorveglianza>;
using impostatore = decltype(voce::imposta);
using valore = lunghe::lettori<opzioniSorveglianza>;
using lunghe::sbagliato;

// A field of the client's test settings, for the readers that fill it.
template <class T>
auto diProva(T opzioni::*campo) {
    // Returns an accessor by reference, so a reader written for the watcher's options can write
    // straight into the nested client settings.
    return [campo](opzioniSorveglianza& o) -> T& { return o.prova.*campo; };
}

// Stream formatting drops trailing zeros: 2.5 prints as 2.5, where std::to_string would give
// 2.500000.
std::string decimaleTesto(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

impostatore durata(std::string_view nome, bool zeroAmmesso,
                   std::function<void(opzioniSorveglianza&, std::chrono::seconds)> scrivi) {
    // Captures by copy because the setter outlives this call inside the static table. `nome` stays
    // a view, so callers must pass text that lasts as long, as the literals there do.
    return [=](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
        const auto d = leggiDurata(t);
        // A well-formed zero is refused unless the option gives it a meaning: --every 0s fails,
        // while --jitter 0s means no offset.
        if (!d || (!zeroAmmesso && d->count() == 0)) {
            return sbagliato(nome, t, "expected a duration such as 30s, 10m, 1h or 1d");
        }
        scrivi(o, *d);
        return std::nullopt;
    };
}

impostatore proporzioneIn(std::string_view nome,
                          std::function<void(opzioniSorveglianza&, proporzione)> scrivi) {
    return [=](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
        const auto p = leggiProporzione(t);
        if (!p) return sbagliato(nome, t, "expected M/N with 1 <= M <= N <= 100, e.g. 3/5");
        scrivi(o, *p);
        return std::nullopt;
    };
}

// Quotes left open would make the command something other than what was meant.
std::optional<std::string> aggiungiComando(opzioniSorveglianza& o, std::string_view t) {
    // Text without words also comes back null, so each stored command has at least one element,
    // its argv[0].
    auto argv = dividiComando(t);
    if (!argv) return sbagliato("exec", t, "expected a command with closed quotes");
    o.comandi.push_back(std::move(*argv));
    return std::nullopt;
}

impostatore nuovaSerie(std::string_view nome, bool elenco, std::string_view atteso) {
    return [=](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
        if (t.empty()) return sbagliato(nome, t, atteso);
        // Both --server and --servers append here, so the two kinds share one list in command-line
        // order and the later duplicate check sees them together.
        o.sorvegliate.push_back({std::string(t), elenco});
        return std::nullopt;
    };
}

std::string nessuno(const opzioniSorveglianza&) {
    return "none";
}

const std::vector<voce>& voci() {
    // Built on the first call and then shared. Each row holds the name, the placeholder (empty for
    // a flag), the help text, a function that renders the default, and the setter. A new option
    // needs its row here and, when it depends on another option, a check in controllaInsieme.
    static const std::vector<voce> tabella = {
        {"server", "URL", "server to test; repeat for more, each gets its own series", nessuno,
         nuovaSerie("server", false, "expected a URL")},
        {"streams", "N", "parallel streams per test (0: as many as the machine suits)",
         [](const auto& o) { return std::to_string(o.prova.flussi); },
         valore::intero(diProva(&opzioni::flussi), "streams", 0, 1024)},
        {"time", "SECONDS", "seconds per direction of each test",
         [](const auto& o) { return std::to_string(o.prova.tempo); },
         valore::intero(diProva(&opzioni::tempo), "time", 1, 3600)},
        {"warmup", "SECONDS", "seconds at the start left out of the rate",
         [](const auto& o) { return decimaleTesto(o.prova.riscaldamento); },
         valore::secondi(diProva(&opzioni::riscaldamento), "warmup", {0, 3600})},
        {"mode", "auto|http|tcp|udp", "channel of the throughput test",
         [](const auto& o) { return o.prova.modo; },
         valore::parola(diProva(&opzioni::modo), "mode", {"auto", "http", "tcp", "udp"})},
        {"rate", "MBIT", "Mbit/s the UDP test sustains (--mode udp)",
         [](const auto& o) { return std::to_string(o.prova.banda); },
         valore::intero(diProva(&opzioni::banda), "rate", 1, 1'000'000)},
        {"insecure", "", "accept any TLS certificate",
         [](const auto& o) { return std::string(o.prova.insicuro ? "on" : "off"); },
         valore::bandiera(diProva(&opzioni::insicuro))},
        {"loaded", "on|off", "measure latency under load in every test",
         [](const auto& o) { return std::string(o.prova.carico ? "on" : "off"); },
         valore::interruttore(diProva(&opzioni::carico), "loaded")},
        {"servers", "LIST",
         "fleet list (file, URL, or a server of the fleet): each test goes to its nearest "
         "server at that moment; repeat for more, each gets its own series",
         nessuno, nuovaSerie("servers", true, "expected a file or a URL")},
        {"cacert", "FILE", "PEM file of the certificates HTTPS trusts, instead of the system's",
         nessuno, valore::testo(diProva(&opzioni::certificatiCA))},
        {"pin", "sha256//BASE64",
         "the server's public key (its start line's pin=): trusted without a chain or a name",
         nessuno, valore::testo(diProva(&opzioni::pin))},
        {"4", "", "test over IPv4 only",
         [](const auto& o) { return std::string(o.prova.soloIPv4 ? "on" : "off"); },
         valore::bandiera(diProva(&opzioni::soloIPv4))},
        {"6", "", "test over IPv6 only",
         [](const auto& o) { return std::string(o.prova.soloIPv6 ? "on" : "off"); },
         valore::bandiera(diProva(&opzioni::soloIPv6))},
        {"source", "ADDR", "local IP address every test leaves from", nessuno,
         valore::testo(diProva(&opzioni::sorgente))},
        {"every", "DURATION", "period between tests (s, m, h, d: 30m, 1h)",
         [](const auto& o) { return testoDurata(o.ogni); },
         durata("every", false, [](auto& o, std::chrono::seconds d) { o.ogni = d; })},
        {"jitter", "DURATION", "largest random offset inside each period (0s: none)",
         [](const auto&) { return std::string("a tenth of the period"); },
         durata("jitter", true, [](auto& o, std::chrono::seconds d) { o.scarto = d; })},
        {"cron", "\"m h dom mon dow\"", "five-field schedule in local time, instead of --every",
         nessuno,
         [](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
             auto letto = leggiCron(t);
             if (auto* e = std::get_if<erroreCron>(&letto)) return "--cron: " + e->messaggio;
             o.cron = std::get<espressioneCron>(std::move(letto));
             return std::nullopt;
         }},
        {"once", "", "test each server once now, store, alert, and exit",
         [](const auto&) { return std::string("off"); },
         valore::bandiera(&opzioniSorveglianza::unaVolta)},
        {"database", "PATH|postgresql://...",
         "SQLite file or PostgreSQL connection (URI or key=value)",
         [](const auto&) { return std::string("zorarezo-watch.db in the state directory"); },
         valore::testo(&opzioniSorveglianza::database)},
        {"listen", "ADDR:PORT", "address of the dashboard and API (port 0: any free port)",
         [](const auto& o) { return o.ascolto; }, valore::testo(&opzioniSorveglianza::ascolto)},
        {"allow-host", "NAME",
         "host name (a proxy's, a DNS name) the HTTP side also answers to; repeatable",
         [](const auto&) { return std::string("loopback and localhost only"); },
         [](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
             // Only a bare name fits: watch.lan passes, while a URL is stopped by its slash and a
             // login prefix by the @. The empty test stands apart because find_first_of finds
             // nothing in empty text.
             if (t.empty() || t.find_first_of("/ \t@") != std::string_view::npos) {
                 return sbagliato("allow-host", t, "expected a host name such as watch.lan");
             }
             o.nomiAmmessi.emplace_back(t);
             return std::nullopt;
         }},
        {"alert", "EXPR",
         "alert rule such as 'download_mbit<200' (quoted in a shell); repeat for more", nessuno,
         [](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
             auto letto = leggiRegola(t);
             if (auto* e = std::get_if<erroreRegola>(&letto)) {
                 return sbagliato("alert", t, e->messaggio);
             }
             o.allarmi.push_back(std::get<regola>(std::move(letto)));
             return std::nullopt;
         }},
        {"alert-after", "M/N", "open an incident when M of the last N results break a rule",
         [](const auto& o) { return std::to_string(o.dopo.m) + "/" + std::to_string(o.dopo.n); },
         proporzioneIn("alert-after", [](auto& o, proporzione p) { o.dopo = p; })},
        {"alert-on-failure", "M/N", "open an incident when M of the last N tests cannot run",
         [](const auto&) { return std::string("off"); },
         proporzioneIn("alert-on-failure", [](auto& o, proporzione p) { o.suGuasto = p; })},
        {"webhook", "URL", "POST each incident's opening and closing as JSON; repeatable", nessuno,
         valore::aggiungi(&opzioniSorveglianza::webhook, "webhook", "expected a URL")},
        {"webhook-format", "json|slack|discord|ntfy|text",
         "body of every --webhook: the fields as JSON, or one sentence for a chat (slack, "
         "discord), ntfy or plain text",
         [](const auto&) { return std::string("json"); },
         valore::scelta<formatoWebhook>(&opzioniSorveglianza::formatoNotifiche, "webhook-format",
                                        {{"json", formatoWebhook::json},
                                         {"slack", formatoWebhook::slack},
                                         {"discord", formatoWebhook::discord},
                                         {"ntfy", formatoWebhook::ntfy},
                                         {"text", formatoWebhook::testo}})},
        {"exec", "CMD", "run CMD (no shell) on each incident's opening and closing; repeatable",
         nessuno, aggiungiComando},
        {"budget", "GB", "data allowed per calendar month, decimals allowed",
         [](const auto&) { return std::string("none"); },
         [](opzioniSorveglianza& o, std::string_view t) -> std::optional<std::string> {
             const auto v = lunghe::leggiDecimale(t, {0, 1e6, true});
             // Both steps can refuse: text that is no number in range leaves `v` null and skips
             // the conversion, and the conversion may itself give null, so one test of `b` covers
             // both.
             const auto b = v ? byteDaGB(*v) : std::nullopt;
             if (!b) return sbagliato("budget", t, "expected gigabytes, e.g. 50 or 2.5");
             o.budgetByte = b;
             return std::nullopt;
         }},
        {"busy", "MBIT", "postpone a test while other traffic passes this rate",
         [](const auto&) { return std::string("off"); },
         valore::decimale(&opzioniSorveglianza::occupatoMbit, "busy", {0, 1e6, true},
                          "expected Mbit/s, e.g. 100")},
        {"busy-wait", "DURATION", "longest postponement; the test then runs and is flagged",
         [](const auto& o) { return testoDurata(o.attesaOccupata); },
         durata("busy-wait", true, [](auto& o, std::chrono::seconds d) { o.attesaOccupata = d; })},
        {"keep", "DAYS", "days results are kept",
         [](const auto& o) { return std::to_string(o.giorni); },
         valore::intero(&opzioniSorveglianza::giorni, "keep", 1, 36500)},
        {"name", "TEXT", "this probe's name in the stored results",
         [](const auto&) { return std::string("the host name"); },
         valore::testo(&opzioniSorveglianza::nome)},
    };
    return tabella;
}

// Rows are stored under the series' name, so two series of one name would share their
// history, their schedule and their incidents.
std::optional<std::string> serieRipetuta(const std::vector<serie>& tutte) {
    // Compares each entry with those after it, by `bersaglio` alone: the same text given once to
    // --server and once to --servers counts as a repeat, since both would store under it.
    for (auto i = tutte.begin(); i != tutte.end(); ++i) {
        if (std::any_of(std::next(i), tutte.end(),
                        [&](const serie& s) { return s.bersaglio == i->bersaglio; })) {
            return i->bersaglio;
        }
    }
    return std::nullopt;
}

std::optional<std::string> controllaInsieme(const opzioniSorveglianza& o, bool ogniDato) {
    if (o.sorvegliate.empty()) return "at least one --server or --servers is needed";
    if (const auto doppia = serieRipetuta(o.sorvegliate)) {
        return *doppia + " is given twice: its results would mix in one series";
    }
    if (o.prova.soloIPv4 && o.prova.soloIPv6) return "--4 and --6 exclude each other";
    // `ogni` has a default, so its value cannot show whether --every was typed; `ogniDato` carries
    // that. `scarto` is an optional, so even --jitter 0s counts as given and clashes with --cron.
    if (o.cron && (ogniDato || o.scarto)) return "--cron goes without --every and --jitter";
    // The offset has to stay below the period: with --every 30m, --jitter 29m passes and 30m
    // fails. Without --jitter a tenth applies (1h gives 6m), which is below any positive period.
    if (o.scartoEffettivo() >= o.ogni) return "--jitter must be shorter than --every";
    // Equality is refused too: a warm-up of 10 with a time of 10 would leave no seconds to compute
    // the rate from.
    if (o.prova.riscaldamento >= static_cast<double>(o.prova.tempo)) {
        return "--warmup must be shorter than --time";
    }
    return std::nullopt;
}

}  // namespace

std::optional<proporzione> leggiProporzione(std::string_view testo) {
    const auto barra = testo.find('/');
    if (barra == std::string_view::npos) return std::nullopt;
    const auto m = lunghe::leggiIntero(testo.substr(0, barra), 1, 100);
    const auto n = lunghe::leggiIntero(testo.substr(barra + 1), 1, 100);
    // Each half is bounded to 1..100 as it is read, which leaves only the order to test: 3/5 and
    // 5/5 pass, 5/3 does not. The bounds also make the casts to int lossless.
    if (!m || !n || *m > *n) return std::nullopt;
    return proporzione{static_cast<int>(*m), static_cast<int>(*n)};
}

std::optional<std::vector<std::string>> dividiComando(std::string_view testo) {
    std::vector<std::string> parole;
    // Null between words, engaged inside one. An engaged but empty word is how '' becomes an empty
    // argument instead of vanishing: send 'a b' '' gives three words, the last of them empty.
    std::optional<std::string> parola;
    char virgolette = 0;
    for (const char c : testo) {
        if (virgolette != 0) {
            // Inside quotes only the same quote character closes; blanks and the other quote are
            // kept as text, so "it's" yields it's. A backslash has no special meaning anywhere.
            if (c == virgolette) {
                virgolette = 0;
            } else {
                parola->push_back(c);
            }
        } else if (c == ' ' || c == '\t') {
            // The null test makes leading and repeated blanks add nothing. The reset is needed
            // after the move, since the optional stays engaged and the next word would otherwise
            // continue in it.
            if (parola) parole.push_back(std::move(*parola));
            parola.reset();
        } else if (c == '"' || c == '\'') {
            virgolette = c;
            // An open word is kept, so quotes can sit in its middle: a"b c"d is the single
            // argument ab cd.
            if (!parola) parola.emplace();
        } else {
            if (!parola) parola.emplace();
            parola->push_back(c);
        }
    }
    if (virgolette != 0) return std::nullopt;
    // A word that runs to the end of the text has no blank after it to store it.
    if (parola) parole.push_back(std::move(*parola));
    if (parole.empty()) return std::nullopt;
    return parole;
}

esitoOpzioni leggiOpzioni(std::span<const std::string_view> argomenti) {
    opzioniSorveglianza o;
    bool ogniDato = false;
    // The callback notes that --every appeared; its setter cannot, because it writes only the
    // duration.
    auto letto = lunghe::leggi(argomenti, voci(), o, [&ogniDato](std::string_view nome) {
        ogniDato = ogniDato || nome == "every";
    });
    if (letto.domanda == lunghe::chiesta::aiuto) return richiestaAiuto{};
    // Help and version win over errors and skip the joint checks, so --version alone is accepted
    // although no server is named. The caller must look at `versione` before using the rest.
    if (letto.domanda == lunghe::chiesta::versione) {
        o.versione = true;
        return o;
    }
    if (letto.errore) return erroreOpzioni{std::move(*letto.errore)};
    if (auto errore = controllaInsieme(o, ogniDato)) return erroreOpzioni{std::move(*errore)};
    return o;
}

std::string testoAiuto() {
    // No argument has touched this value, so the listing shows what applies when an option is left
    // out.
    const opzioniSorveglianza predefinite;
    std::ostringstream s;
    s << "Usage: zorarezo-watch --server URL [options]\n\n"
         "Tests a line on a schedule with zorarezo's measurement, keeps every result, serves a\n"
         "dashboard and raises alerts. Options take \"--name value\" or \"--name=value\".\n\n";
    s << lunghe::elenco(voci(), predefinite, 32);
    s << "\nFigures an alert rule may compare: " << chiaviAmmesse() << "\n";
    return s.str();
}

}  // namespace zorarezo::sorveglianza
