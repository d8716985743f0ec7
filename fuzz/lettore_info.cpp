// A server-information body from any server, arriving in pieces of any size, under a cap
// that is sometimes smaller than the body. The first byte picks the piece size and the cap.
#include "zorarezo/canale/lettore_info.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    const std::size_t pezzo = (dati[0] & 0x3f) + 1;
    const std::size_t massimo = (dati[0] & 0x40) != 0 ? 64 : 65536;
    const std::string corpo(reinterpret_cast<const char*>(dati + 1), n - 1);

    zorarezo::lettoreInfo lettore(massimo);
    using stato = zorarezo::lettoreInfo::stato;
    stato s = stato::incompleto;
    for (std::size_t i = 0; i < corpo.size() && s == stato::incompleto; i += pezzo) {
        // Each piece in its own buffer, so a read past the piece is caught.
        const std::string parte = corpo.substr(i, pezzo);
        s = lettore.aggiungi(parte);
    }
    if (s == stato::incompleto) {
        s = lettore.fine();
    }
    if (s == stato::incompleto || (s == stato::errore) == lettore.errore().empty()) {
        std::abort();
    }
    return 0;
}
