#include "zorarezo/canale/informazioni.hpp"

#include "zorarezo/canale/http.hpp"
#include "zorarezo/canale/rete.hpp"

namespace zorarezo {

esitoInfo chiediInfo(std::string_view server, bool insicuro, const impostazioni& imp) {
    clienteHTTP cliente(insicuro, imp);
    cliente.limite(imp.limiteInfo);
    lettoreInfo lettore(imp.massimoInfo);
    const auto esito =
        cliente.ottieni(std::string(server) + "/retemetro/info", [&](std::string_view pezzo) {
            return lettore.aggiungi(pezzo) == lettoreInfo::stato::incompleto;
        });
    if (!esito.risposta && !esito.errore.empty()) {
        return {{}, esito.errore, {}, esito.certificato};
    }
    if (lettore.fine() == lettoreInfo::stato::completo) {
        return {lettore.info(), {}, esito.indirizzo};
    }
    // A transfer that failed while the value was still incomplete reports the transfer's
    // reason (the time limit, a reset), which says more than "ended inside the value".
    if (!esito.errore.empty() && !esito.fermato) return {{}, esito.errore, {}};
    return {{}, lettore.errore(), {}};
}

bool raggiungibile(std::string_view indirizzo, const impostazioni& imp) {
    auto c = rete::connettiTCP(indirizzo, orologio::now() + imp.limiteRaggiungibile, imp.via);
    return c.sock.valida();
}

}  // namespace zorarezo
