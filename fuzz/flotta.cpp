// A fleet list from anywhere, and a server's information read for its load. The list
// must read back the same after it has been written out again. The same bytes, taken as
// two addresses, go through the rules of where a list may lead.
#include "comune/flotta.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "comune/bersagli.hpp"

namespace {

zorarezo::indirizzoIP indirizzo(const std::uint8_t* dati, bool v4) {
    zorarezo::indirizzoIP a;
    a.v4 = v4;
    std::copy(dati, dati + (v4 ? 4 : 16), a.byte.begin());
    return a;
}

// A list from a file may lead anywhere but link-local and unroutable addresses, which no
// list may; a list from anywhere else is never allowed more than that.
void regole(const std::uint8_t* dati, std::size_t n) {
    if (n < 33) return;
    using zorarezo::specieIndirizzo;
    const auto bersaglio = indirizzo(dati, (dati[32] & 1) != 0);
    const auto fonte = indirizzo(dati + 16, (dati[32] & 2) != 0);
    const auto specie = zorarezo::specieDi(bersaglio);
    const bool mai =
        specie == specieIndirizzo::collegamento || specie == specieIndirizzo::nonInstradabile;
    if (zorarezo::bersaglioVietato(std::nullopt, bersaglio).has_value() != mai) std::abort();
    const auto daRete = zorarezo::bersaglioVietato(fonte, bersaglio);
    if (mai && !daRete) std::abort();
    if (specie == specieIndirizzo::pubblico && daRete) std::abort();
    const auto testo = zorarezo::testoIndirizzo(bersaglio);
    if (testo.empty() || testo.size() > 45) std::abort();
}

}  // namespace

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
    regole(dati, n);
    return 0;
}
