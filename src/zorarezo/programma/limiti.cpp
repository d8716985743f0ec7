/*
 * Compares the requested duration and UDP rate with the server's announced caps and words the
 * refusal. rispettaLimiti ties the steps together: oltreLimiti finds the first cap passed,
 * testoSuperamento describes it, and errore ends the run.
 */
#include "zorarezo/programma/limiti.hpp"

#include <cmath>
#include <cstdint>

#include "zorarezo/programma/errore.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo {
namespace {

bool supera(std::int64_t chiesto, const std::optional<double>& limite) {
    // The comparison is strict, so asking for exactly the cap is allowed.
    return limite && static_cast<double>(chiesto) > *limite;
}

}  // namespace

std::optional<superamento> oltreLimiti(const opzioni& o, const infoServer& info) {
    if (supera(o.tempo, info.durataMassima)) {
        return superamento{limiteServer::durata, *info.durataMassima};
    }
    if (o.modo == "udp" && supera(o.banda, info.bandaUDPMassima)) {
        return superamento{limiteServer::bandaUDP, *info.bandaUDPMassima};
    }
    return std::nullopt;
}

std::string testoSuperamento(const superamento& s, std::string_view trattino) {
    // The cap as the server wrote it.
    const std::string scritto = numeroJSON(s.massimo);
    // The options hold whole numbers, so a cap of 7.5 suggests 7; rounding up would suggest a
    // value refused again.
    const std::string ammesso = numeroJSON(std::floor(s.massimo));
    const std::string opzione(trattino);
    if (s.limite == limiteServer::durata) {
        return "the server allows tests of at most " + scritto + " s: use " + opzione + "time " +
               ammesso + " or less";
    }
    return "the server allows UDP rates of at most " + scritto + " Mbit/s: use " + opzione +
           "rate " + ammesso + " or less";
}

void rispettaLimiti(const opzioni& o, const infoServer& info, uscita& err,
                    std::string_view trattino) {
    if (const auto s = oltreLimiti(o, info)) {
        // The text goes in as a value, not as the format; the temporary string outlives the call
        // that views it.
        errore(err, "%v", {std::string_view(testoSuperamento(*s, trattino))});
    }
}

}  // namespace zorarezo
