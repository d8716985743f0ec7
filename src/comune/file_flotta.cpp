/*
 * Chains the bounded file read to the list parser, so either one's failure reaches the caller in
 * `errore`.
 */
#include "comune/file_flotta.hpp"

#include "comune/file_sicuro.hpp"

namespace zorarezo {

esitoFlotta leggiFileFlotta(const std::string& percorso) {
    auto letto = leggiFileSicuro(percorso, MassimoByteFlotta);
    if (!letto.errore.empty()) return {{}, std::move(letto.errore)};
    return leggiFlotta(letto.testo);
}

}  // namespace zorarezo
