// A count reply from anyone: rejected or read whole, and what is read encodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocollo/protocollo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::vector<std::uint8_t> datagramma(dati, dati + n);
    const auto conto = protocollo::LeggiConto(datagramma);
    if (!conto) {
        return 0;
    }
    std::vector<std::uint8_t> scritto(protocollo::LunghezzaConto);
    protocollo::ScriviConto(*conto, scritto);
    if (protocollo::LeggiConto(scritto) != conto) {
        std::abort();
    }
    return 0;
}
