/*
 * Keeps a table of UDP senders keyed by endpoint and updates it as packets arrive. su and eco go
 * through trova, which finds or creates the entry and stamps its activity; fine only looks up, so
 * an end packet never creates one. That stamp is what scadute compares with the idle limit, and
 * the caller supplies the time, so no clock is read here.
 */
#include "server/mittenti.hpp"

namespace zorarezo::server {

protocollo::Conto statoMittente::conto() const {
    // The second figure is one past the highest sequence, so packets 0, 1 and 3 give 3 received
    // against 4. An echo-only sender gets 0 there, not 1.
    return protocollo::Conto{ricevuti, ricevuti > 0 ? massima + 1 : 0, disordine,
                             static_cast<std::uint64_t>(jitter), byte};
}

statoMittente* mittenti::trova(const chiave& da, orologio::time_point adesso) {
    auto it = stati_.find(da);
    if (it == stati_.end()) {
        if (stati_.size() >= massimo_) {
            scadute(adesso);
            if (stati_.size() >= massimo_) {
                return nullptr;
            }
        }
        it = stati_.emplace(da, statoMittente{}).first;
    }
    it->second.ultimaAttivita = adesso;
    return &it->second;
}

bool mittenti::su(const chiave& da, const protocollo::Pacchetto& p, std::size_t lunghezza,
                  std::int64_t arrivoNs, orologio::time_point adesso) {
    statoMittente* s = trova(da, adesso);
    if (s == nullptr) {
        return false;
    }
    if (s->ricevuti == 0) {
        s->primoSu = adesso;
    }
    s->ultimoSu = adesso;
    ++s->ricevuti;
    s->byte += lunghezza;
    // A repeat of the highest sequence takes the else branch, so it does not count as out of
    // order.
    if (p.Sequenza < s->massima) {
        ++s->disordine;
    } else {
        s->massima = p.Sequenza;
    }
    // Transit times carry the unknown offset between the two clocks; only their
    // differences mean anything, as in the client's own download estimate.
    const std::int64_t transito = protocollo::Differenza(arrivoNs, p.Istante);
    // Zero stands for no earlier transit: the first packet only sets the base for the next
    // difference.
    if (s->transitoPrecedente != 0) {
        s->jitter = protocollo::AggiornaJitter(
            s->jitter, protocollo::Differenza(transito, s->transitoPrecedente));
    }
    s->transitoPrecedente = transito;
    return true;
}

bool mittenti::eco(const chiave& da, std::size_t lunghezza, orologio::time_point adesso) {
    statoMittente* s = trova(da, adesso);
    if (s == nullptr) {
        return false;
    }
    if (s->echi == 0) {
        s->primaEco = adesso;
    }
    s->ultimaEco = adesso;
    ++s->echi;
    s->byteEchi += lunghezza;
    return true;
}

mittenti::rispostaFine mittenti::fine(const chiave& da, orologio::time_point adesso) {
    const auto it = stati_.find(da);
    if (it == stati_.end()) {
        return {};
    }
    statoMittente& s = it->second;
    s.ultimaAttivita = adesso;
    rispostaFine r{s.conto(), std::nullopt};
    if (!s.fineRiportata && s.ricevuti > 0) {
        // A repeated end packet still gets the counts, but nothing more to log.
        s.fineRiportata = true;
        r.daRegistrare = s;
    }
    return r;
}

std::vector<std::pair<mittenti::chiave, statoMittente>> mittenti::scadute(
    orologio::time_point adesso) {
    std::vector<std::pair<chiave, statoMittente>> via;
    for (auto it = stati_.begin(); it != stati_.end();) {
        if (adesso - it->second.ultimaAttivita >= scadenza_) {
            via.emplace_back(it->first, it->second);
            it = stati_.erase(it);
        } else {
            ++it;
        }
    }
    return via;
}

}  // namespace zorarezo::server
