// What one datagram on the raw UDP port asks of the server, decided from its bytes alone.
// No sockets and no clocks, so every datagram a stranger can send is tried by the fuzzer.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <variant>

#include "protocollo/protocollo.hpp"

namespace zorarezo::server {

namespace azioni {
struct ignora {};
// The probe goes back as it came.
struct eco {};
// A paced download, already within the server's caps.
struct scaricamento {
    std::uint64_t bitAlSecondo = 0;
    std::chrono::milliseconds durata{0};
};
// One upload packet to count.
struct conta {
    protocollo::Pacchetto pacchetto;
};
// The end of an upload: the count reply is due.
struct chiudi {};
}  // namespace azioni

using azioneUDP =
    std::variant<azioni::ignora, azioni::eco, azioni::scaricamento, azioni::conta, azioni::chiudi>;

struct limitiUDP {
    std::uint64_t bitAlSecondoMassimi = 0;
    std::chrono::milliseconds durataMassima{0};
};

azioneUDP decidiUDP(std::span<const std::uint8_t> dati, const limitiUDP& limiti);

}  // namespace zorarezo::server
