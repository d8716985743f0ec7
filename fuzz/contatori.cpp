// Interface counters and routes of any content, as /proc/net/dev and /proc/net/route.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sorveglianza/lavori/occupata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace zorarezo::sorveglianza;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    if (const auto nome = interfacciaPredefinita(testo)) leggiContatori(testo, *nome);
    leggiContatori(testo, "eth0");
    return 0;
}
