// A command line of any content: the arguments are the input split at NUL bytes.
#include "zorarezo/programma/opzioni.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "argomenti.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const auto pezzi = argomentiDa(dati, n);
    const std::vector<std::string_view> argomenti(pezzi.begin(), pezzi.end());
    const auto esito = zorarezo::leggiOpzioni("zorarezo", argomenti, "https://speed.example.net");
    using tipo = zorarezo::esitoOpzioni::tipo;
    if ((esito.esito == tipo::procedi) != esito.diagnosi.empty()) {
        std::abort();
    }
    return 0;
}
