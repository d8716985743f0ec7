// A fleet list from anywhere, and a server's information read for its load. The list
// must read back the same after it has been written out again.
#include "comune/flotta.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto e = zorarezo::leggiFlotta(testo);
    if (e.errore.empty() == e.server.empty()) {
        std::abort();
    }
    if (e.errore.empty() &&
        zorarezo::leggiFlotta(zorarezo::scriviFlotta(e.server)).server != e.server) {
        std::abort();
    }
    zorarezo::leggiStatoServer(testo);
    return 0;
}
