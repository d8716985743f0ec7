// The watcher's command line of any content, the arguments split at NUL bytes: it reaches
// the readers of durations, cron expressions, alert rules, M/N and commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sorveglianza/opzioni_sorveglianza.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    std::vector<std::string> pezzi(1);
    for (std::size_t i = 0; i < n; ++i) {
        if (dati[i] == 0) {
            pezzi.emplace_back();
        } else {
            pezzi.back().push_back(static_cast<char>(dati[i]));
        }
    }
    const std::vector<std::string_view> argomenti(pezzi.begin(), pezzi.end());
    const auto esito = zorarezo::sorveglianza::leggiOpzioni(argomenti);
    if (const auto* o = std::get_if<zorarezo::sorveglianza::opzioniSorveglianza>(&esito)) {
        if (!o->versione && (o->server.empty() || o->scartoEffettivo() >= o->ogni)) std::abort();
    }
    return 0;
}
