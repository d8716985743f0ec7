/*
 * Turns the bytes of one datagram into one action by parsing the packet and switching on its type.
 * It keeps no state and looks at no token, so an action says what was asked, not that the sender
 * has earned a reply.
 */
#include "server/decisioni/decisione_udp.hpp"

#include <algorithm>

namespace zorarezo::server {

azioneUDP decidiUDP(std::span<const std::uint8_t> dati, const limitiUDP& limiti) {
    const auto p = protocollo::Leggi(dati);
    if (!p) {
        return azioni::ignora{};
    }
    switch (p->Tipo) {
        case protocollo::TipoPing:
            return azioni::eco{};
        case protocollo::TipoGiu: {
            const auto chiesta = std::chrono::duration_cast<std::chrono::milliseconds>(p->Periodo);
            // Rate and duration are capped separately: under a 10 s cap a request for 60 s gets 10
            // s, and a negative one gets 0. std::clamp needs durataMassima to be no less than
            // zero.
            return azioni::scaricamento{
                std::min(p->Banda, limiti.bitAlSecondoMassimi),
                std::clamp<std::chrono::milliseconds>(chiesta, std::chrono::milliseconds(0),
                                                      limiti.durataMassima)};
        }
        case protocollo::TipoSu:
            return azioni::conta{*p};
        case protocollo::TipoFine:
            // The reply is 48 bytes: answering anything shorter would amplify.
            if (dati.size() < protocollo::LunghezzaConto) {
                return azioni::ignora{};
            }
            return azioni::chiudi{};
        default:
            return azioni::ignora{};  // anything else is noise
    }
}

}  // namespace zorarezo::server
