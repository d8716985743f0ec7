// The watcher's command line: the client's test settings under their names with two
// dashes, the schedule, storage, listening address, alerts and limits. One table drives
// both the parsing and the --help listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorveglianza/deposito/notifiche.hpp"
#include "sorveglianza/lavori/cron.hpp"
#include "sorveglianza/lavori/incidenti.hpp"
#include "sorveglianza/lavori/regola.hpp"
#include "zorarezo/programma/opzioni.hpp"

namespace zorarezo::sorveglianza {

using namespace std::chrono_literals;

// One series of results: a server tested as given, or a fleet list whose nearest server
// takes each test. Its rows carry `bersaglio` as their server either way, so a list's
// history stays one series whichever server answered.
struct serie {
    std::string bersaglio;
    bool elenco = false;
    friend bool operator==(const serie&, const serie&) = default;
};

struct opzioniSorveglianza {
    std::vector<serie> sorvegliate;  // in the order given, each name once
    // The client's test settings; server, json and versione there are not used.
    opzioni prova = [] {
        opzioni o;
        o.carico = true;  // responsiveness is part of every stored result
        return o;
    }();
    std::chrono::seconds ogni = 1h;
    std::optional<std::chrono::seconds> scarto;  // nullopt: a tenth of the period
    std::optional<espressioneCron> cron;
    bool unaVolta = false;
    std::string database;  // empty: zorarezo-watch.db under the state directory
    std::string ascolto = "127.0.0.1:8090";
    std::vector<std::string> nomiAmmessi;  // Host names the HTTP side answers besides loopback
    std::vector<regola> allarmi;
    proporzione dopo{3, 5};
    std::optional<proporzione> suGuasto;
    std::vector<std::string> webhook;
    formatoWebhook formatoNotifiche = formatoWebhook::json;  // of every webhook
    std::vector<std::vector<std::string>> comandi;  // argument vectors, run without a shell
    std::optional<std::int64_t> budgetByte;         // per calendar month
    std::optional<double> occupatoMbit;
    std::chrono::seconds attesaOccupata = 10min;  // longest postponement of a busy line
    std::int64_t giorni = 365;                    // results older than this are removed
    std::string nome;                             // empty: the host name
    bool versione = false;

    std::chrono::seconds scartoEffettivo() const { return scarto.value_or(ogni / 10); }
};

struct richiestaAiuto {};
struct erroreOpzioni {
    std::string messaggio;
};

using esitoOpzioni = std::variant<opzioniSorveglianza, richiestaAiuto, erroreOpzioni>;

// Accepts "--name value" and "--name=value"; never exits, never prints.
esitoOpzioni leggiOpzioni(std::span<const std::string_view> argomenti);

std::string testoAiuto();

// "M/N" with 1 <= M <= N <= 100.
std::optional<proporzione> leggiProporzione(std::string_view testo);

// A command line split at blanks, with "double" or 'single' quotes keeping blanks inside an
// argument; nullopt for an unclosed quote or no words. No shell ever reads it.
std::optional<std::vector<std::string>> dividiComando(std::string_view testo);

}  // namespace zorarezo::sorveglianza
