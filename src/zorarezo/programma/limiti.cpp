#include "zorarezo/programma/limiti.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "zorarezo/programma/errore.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo {
namespace {

// The cap as the server wrote it, and the largest whole value of the option within it.
void oltre(uscita& err, std::string_view formato, double limite) {
    const std::string scritto = numeroJSON(limite);
    const std::string ammesso = numeroJSON(std::floor(limite));
    errore(err, formato, {std::string_view(scritto), std::string_view(ammesso)});
}

bool supera(std::int64_t chiesto, const std::optional<double>& limite) {
    return limite && static_cast<double>(chiesto) > *limite;
}

}  // namespace

void rispettaLimiti(const opzioni& o, const infoServer& info, uscita& err) {
    if (supera(o.tempo, info.durataMassima)) {
        oltre(err, "the server allows tests of at most %v s: use -time %v or less",
              *info.durataMassima);
    }
    if (o.modo == "udp" && supera(o.banda, info.bandaUDPMassima)) {
        oltre(err, "the server allows UDP rates of at most %v Mbit/s: use -rate %v or less",
              *info.bandaUDPMassima);
    }
}

}  // namespace zorarezo
