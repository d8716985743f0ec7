/*
 * Turns readings of acknowledged bytes into one upload total that the monitor can poll while
 * streams run. Each stream takes an index from nuovoFlusso, then attaches a connection, reports
 * bytes handed over and detaches it, while totale sums the progress. One mutex covers these calls,
 * so a reading cannot overlap a detach.
 */
#include "zorarezo/misure/riscontro.hpp"

#include <algorithm>

namespace zorarezo {

std::int64_t riscontro::aggiorna(std::optional<std::int64_t> riscontrati, std::int64_t consegnati) {
    const std::int64_t letti = riscontrati ? *riscontrati - base_ : consegnati;
    // With base 300, 1300 acknowledged and 900 handed over, letti is 1000 and the progress 900; a
    // smaller reading later leaves it at 900.
    contati_ = std::max(contati_, std::min(letti, consegnati));
    return contati_;
}

avanzamentoInvio::flusso avanzamentoInvio::nuovoFlusso() {
    std::lock_guard blocco(m_);
    flussi_.push_back(std::make_unique<stato>());
    return flussi_.size() - 1;
}

std::int64_t avanzamentoInvio::stato::leggi() {
    if (!collegato) return chiusi;
    const auto s =
        presa != rete::nessuna ? rete::leggiStatoInvio(presa) : std::optional<rete::statoInvio>();
    return chiusi + corrente.aggiorna(s ? std::optional(s->riscontrati) : std::nullopt, consegnati);
}

void avanzamentoInvio::collega(flusso f, rete::maniglia m) {
    std::lock_guard blocco(m_);
    auto& s = *flussi_.at(f);
    // Banks a connection still attached before its counters are replaced; otherwise chiusi keeps
    // its value.
    s.chiusi = s.leggi();
    // Everything written so far, acknowledged or not, went before the body.
    const auto stato =
        m != rete::nessuna ? rete::leggiStatoInvio(m) : std::optional<rete::statoInvio>();
    s.collegato = true;
    s.presa = m;
    s.corrente = riscontro(stato ? stato->riscontrati + stato->inSospeso : 0);
    s.consegnati = 0;
}

void avanzamentoInvio::consegnati(flusso f, std::int64_t n) {
    std::lock_guard blocco(m_);
    flussi_.at(f)->consegnati += n;
}

void avanzamentoInvio::scollega(flusso f, rete::maniglia m) {
    std::lock_guard blocco(m_);
    auto& s = *flussi_.at(f);
    // A close reported for another socket must not detach the current one.
    if (!s.collegato || s.presa != m || m == rete::nessuna) return;
    s.chiusi = s.leggi();
    s.collegato = false;
    s.presa = rete::nessuna;
}

std::int64_t avanzamentoInvio::totale() {
    std::lock_guard blocco(m_);
    std::int64_t t = 0;
    for (auto& s : flussi_) t += s->leggi();
    return t;
}

}  // namespace zorarezo
