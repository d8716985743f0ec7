// A command line of any content: the arguments are the input split at NUL bytes.
#include "zorarezo/opzioni.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
    const auto esito = zorarezo::leggiOpzioni("zorarezo", argomenti, "https://speed.example.net");
    using tipo = zorarezo::esitoOpzioni::tipo;
    if ((esito.esito == tipo::procedi) != esito.diagnosi.empty()) {
        std::abort();
    }
    return 0;
}
