// A datagram from anyone: the decoder must reject or accept without reading past it, and
// what it accepts must encode back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocollo/protocollo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    // A copy of exactly n bytes, so a read past the datagram is caught even for n == 0.
    const std::vector<std::uint8_t> datagramma(dati, dati + n);
    const auto p = protocollo::Leggi(datagramma);
    if (!p) {
        return 0;
    }
    std::vector<std::uint8_t> scritto(protocollo::LunghezzaPacchetto);
    p->Scrivi(scritto);
    const auto riletto = protocollo::Leggi(scritto);
    // The period travels in whole milliseconds and may wrap on the way in; the rest is exact.
    if (!riletto || riletto->Tipo != p->Tipo || riletto->Sequenza != p->Sequenza ||
        riletto->Istante != p->Istante || riletto->Banda != p->Banda) {
        std::abort();
    }
    return 0;
}
