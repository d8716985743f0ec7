#include "zorarezo/base/stampa.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zorarezo {

// The second pass makes room for numbers of any width: a rate near the largest double
// prints over 300 digits.
std::string stampa(const char* formato, ...) {
    char breve[128];
    std::va_list argomenti;
    va_start(argomenti, formato);
    std::va_list copia;
    va_copy(copia, argomenti);
    const int n = std::vsnprintf(breve, sizeof breve, formato, argomenti);
    va_end(argomenti);
    std::string testo;
    if (n < 0) {
        // Only an invalid format gets here; no text rather than a partial one.
    } else if (static_cast<std::size_t>(n) < sizeof breve) {
        testo.assign(breve, static_cast<std::size_t>(n));
    } else {
        std::vector<char> lungo(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(lungo.data(), lungo.size(), formato, copia);
        testo.assign(lungo.data(), static_cast<std::size_t>(n));
    }
    va_end(copia);
    return testo;
}

std::string formatta(double mbit) {
    // Compared before any rounding: 999.96 stays in Mbit/s and prints as 1000.0.
    if (mbit >= 1000) return stampa("%8.2f Gbit/s", mbit / 1000);
    return stampa("%8.1f Mbit/s", mbit);
}

}  // namespace zorarezo
