#include "server/decisioni/ritmo.hpp"

namespace zorarezo::server {

ritmo::ritmo(const regoleRitmo& regole, orologio::time_point inizio, std::uint64_t mossi)
    : regole_(regole),
      inizioFinestra_(inizio),
      mossiAllInizio_(mossi),
      ultimoMovimento_(inizio),
      ultimi_(mossi) {}

verdettoRitmo ritmo::osserva(orologio::time_point ora, std::uint64_t mossi) {
    if (mossi != ultimi_) {
        ultimi_ = mossi;
        ultimoMovimento_ = ora;
    }
    if (regole_.inerzia.count() > 0 && ora - ultimoMovimento_ >= regole_.inerzia) {
        return verdettoRitmo::fermo;
    }
    if (regole_.bitMinimi == 0 || regole_.finestra.count() <= 0 ||
        ora - inizioFinestra_ < regole_.finestra) {
        return verdettoRitmo::bene;
    }
    // What the floor asks of the window that just ended, judged on the time it really
    // lasted: a late look must not ask for more than the floor.
    const auto durata = std::chrono::duration<double>(ora - inizioFinestra_).count();
    const double dovuti = static_cast<double>(regole_.bitMinimi) * durata / 8;
    if (static_cast<double>(mossi - mossiAllInizio_) < dovuti) {
        return verdettoRitmo::lento;
    }
    inizioFinestra_ = ora;
    mossiAllInizio_ = mossi;
    return verdettoRitmo::bene;
}

}  // namespace zorarezo::server
