/*
 * Joins each event's count to its log line. Metrics are updated first and unconditionally, then
 * the line is offered to the log with the next id from prossimo_. Refusals and errors first pass
 * righeConcesse, and take an id only if it agrees.
 */
#include "server/stato/resoconto.hpp"

namespace zorarezo::server {

resoconto::avviata resoconto::avvia(genereProva g, versoProva v) {
    m_.avviata(g, v);
    return avviata(&m_);
}

void resoconto::finita(prova p) {
    // An echo is never cut: it ended when its sender fell quiet, whenever its line comes.
    if (a_.tagliato() && p.fine != fineProva::completata && p.verso != versoProva::echo) {
        p.fine = fineProva::chiusura;
    }
    m_.conclusa(p);
    log_.scrivi(p, prossimo_.fetch_add(1, std::memory_order_relaxed));
}

bool resoconto::righeConcesse(const std::string& peer) {
    boost::system::error_code errore;
    const auto indirizzo = boost::asio::ip::make_address(peer, errore);
    // The lock covers frenoRighe_, which all sessions share. A peer that does not parse as an
    // address gets no line, though its event is still counted.
    std::lock_guard blocco(mutexFreno_);
    return !errore && frenoRighe_.concedi(indirizzo, freno::orologio::now());
}

void resoconto::rifiutata(rifiuto r) {
    m_.rifiutata(r.genere, r.motivo);
    if (righeConcesse(r.peer)) {
        log_.scrivi(r, prossimo_.fetch_add(1, std::memory_order_relaxed));
    }
}

void resoconto::sbagliata(sbaglio s) {
    m_.sbagliata(s.genere, s.errore);
    if (righeConcesse(s.peer)) {
        log_.scrivi(s, prossimo_.fetch_add(1, std::memory_order_relaxed));
    }
}

}  // namespace zorarezo::server
