#include "zorarezo/misure/latenza_http.hpp"

#include <string>

#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/statistiche.hpp"
#include "zorarezo/canale/http.hpp"

namespace zorarezo {

std::vector<double> latenzaHTTP(std::string_view server, bool insicuro, const impostazioni& imp) {
    clienteHTTP cliente(insicuro, imp);
    cliente.limite(imp.limitePing);
    const std::string url = std::string(server) + "/retemetro/ping";
    const clienteHTTP::lettore scarta = [](std::string_view) { return true; };
    std::vector<double> campioni;
    for (int tentativo = 0; tentativo < imp.tentativiPing; ++tentativo) {
        const auto inizio = orologio::now();
        // A body that fails part way still timed a response; a head that never arrived
        // whole, or a redirect that led nowhere, is no response.
        if (!cliente.ottieni(url, scarta).testa || tentativo == 0) continue;
        campioni.push_back(millisecondiCampione(orologio::now() - inizio));
    }
    return campioni;
}

}  // namespace zorarezo
