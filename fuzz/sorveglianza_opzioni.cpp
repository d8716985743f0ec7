// The watcher's command line of any content, the arguments split at NUL bytes: it reaches
// the readers of durations, cron expressions, alert rules, M/N and commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "argomenti.hpp"
#include "sorveglianza/servizio/opzioni_sorveglianza.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const auto pezzi = argomentiDa(dati, n);
    const std::vector<std::string_view> argomenti(pezzi.begin(), pezzi.end());
    const auto esito = zorarezo::sorveglianza::leggiOpzioni(argomenti);
    if (const auto* o = std::get_if<zorarezo::sorveglianza::opzioniSorveglianza>(&esito)) {
        if (!o->versione && (o->sorvegliate.empty() || o->scartoEffettivo() >= o->ogni))
            std::abort();
    }
    return 0;
}
