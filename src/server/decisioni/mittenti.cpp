/*
 * Tracks UDP senders, keyed by endpoint, and decides which may be counted, echoed or logged.
 * States live in stati_, and each also belongs to one of two pools, con_ for senders with a token
 * and senza_ for those without, so that one kind cannot use up the other's room. su and eco find
 * or create a state through trova; fine reads it, and scadute removes idle ones and returns what
 * is still to be logged. A pool's counts and activity index must change together with the states
 * they mirror.
 */
#include "server/decisioni/mittenti.hpp"

#include <algorithm>

#include "comune/indirizzo.hpp"

namespace zorarezo::server {
namespace {

// A flood of senders evicted between two sweeps keeps this many for the log; the rest
// go unlogged rather than grow memory.
constexpr std::size_t SfrattatiMassimi = 4096;

// Echoes are reported when the state leaves the table; an upload only if fine has not already
// handed it over.
bool daRegistrare(const statoMittente& s) {
    return s.echi > 0 || (s.ricezione.Ricevuti > 0 && !s.fineRiportata);
}

}  // namespace

protocollo::Conto statoMittente::conto() const {
    const auto& r = ricezione;
    // With 8 packets received and Massima at 9, the second figure is 10. The test keeps it at 0
    // for a sender that has uploaded nothing.
    return protocollo::Conto{r.Ricevuti, r.Ricevuti > 0 ? r.Massima + 1 : 0, r.Disordine,
                             static_cast<std::uint64_t>(r.Jitter), r.Byte};
}

mittenti::mittenti(std::size_t massimo, std::chrono::milliseconds scadenza,
                   std::size_t perIndirizzo, std::chrono::milliseconds durataMassima)
    : massimo_(massimo),
      scadenza_(scadenza),
      perIndirizzo_(perIndirizzo),
      durataMassima_(durataMassima) {}

bool mittenti::provato(const chiave& da, std::string_view gettone) const {
    const auto it = stati_.find(da);
    // An empty token proves nothing; without that test it would match the empty one stored for a
    // sender that never showed any. The lookup does not refresh activity.
    return !gettone.empty() && it != stati_.end() && it->second.gettone == gettone;
}

// Call it once the state is in stati_ with its final time and token, since the index copies the
// time.
void mittenti::entra(vasca& v, voce it) {
    ++v.quanti;
    ++v.perIndirizzo[normalizza(it->first.address())];
    v.perAttivita.emplace(it->second.ultimaAttivita, it->first);
}

// The index entry is found by the stored time, so this must run before ultimaAttivita changes.
// Addresses that reach zero are erased to keep the map from growing.
void mittenti::esce(vasca& v, voce it) {
    --v.quanti;
    const auto indirizzo = v.perIndirizzo.find(normalizza(it->first.address()));
    if (indirizzo != v.perIndirizzo.end() && --indirizzo->second == 0) {
        v.perIndirizzo.erase(indirizzo);
    }
    v.perAttivita.erase({it->second.ultimaAttivita, it->first});
}

void mittenti::dimentica(voce it, std::vector<std::pair<chiave, statoMittente>>& via) {
    // Leaving the pool comes first, while the state is intact: the next step may move it away, and
    // the last one invalidates the iterator.
    esce(vascaDi(it->second), it);
    if (daRegistrare(it->second)) {
        via.emplace_back(it->first, std::move(it->second));
    }
    stati_.erase(it);
}

void mittenti::tocca(voce it, orologio::time_point adesso) {
    vasca& v = vascaDi(it->second);
    v.perAttivita.erase({it->second.ultimaAttivita, it->first});
    it->second.ultimaAttivita = adesso;
    v.perAttivita.emplace(adesso, it->first);
}

// A true result may have cost another sender its place, so ask only when about to add one. The
// per-address limit is tested first, so an address at its limit cannot push others out.
bool mittenti::faiPosto(vasca& v, const boost::asio::ip::address& indirizzo,
                        orologio::time_point adesso) {
    if (const auto n = v.perIndirizzo.find(normalizza(indirizzo));
        n != v.perIndirizzo.end() && n->second >= perIndirizzo_) {
        return false;
    }
    if (v.quanti < massimo_) {
        return true;
    }
    // Only the sender idle longest can be evicted, and only after this minimum, so a flood of new
    // senders cannot displace active ones.
    const auto sfratto = std::min(SfrattoMinimo, scadenza_);
    if (v.perAttivita.empty() || adesso - v.perAttivita.begin()->first < sfratto) {
        return false;
    }
    const auto vecchio = stati_.find(v.perAttivita.begin()->second);
    if (sfrattati_.size() < SfrattatiMassimi) {
        dimentica(vecchio, sfrattati_);
    } else {
        std::vector<std::pair<chiave, statoMittente>> perso;
        dimentica(vecchio, perso);
    }
    return true;
}

statoMittente* mittenti::trova(const chiave& da, std::string_view gettone,
                               orologio::time_point adesso) {
    auto it = stati_.find(da);
    if (it == stati_.end()) {
        vasca& v = gettone.empty() ? senza_ : con_;
        if (!faiPosto(v, da.address(), adesso)) {
            return nullptr;
        }
        statoMittente nuovo;
        nuovo.gettone = std::string(gettone);
        nuovo.ultimaAttivita = adesso;
        it = stati_.emplace(da, std::move(nuovo)).first;
        entra(v, it);
        return &it->second;
    }
    statoMittente& s = it->second;
    // A sender that shows a token after all moves to the token pool, when there is room.
    if (!gettone.empty() && s.gettone.empty() && faiPosto(con_, da.address(), adesso)) {
        // faiPosto evicts only from con_, so this entry, still in senza_, is untouched. It must
        // leave before its time and token are changed.
        esce(senza_, it);
        s.gettone = std::string(gettone);
        s.ultimaAttivita = adesso;
        entra(con_, it);
        return &s;
    }
    tocca(it, adesso);
    return &s;
}

bool mittenti::su(const chiave& da, const protocollo::Pacchetto& p, std::size_t lunghezza,
                  std::int64_t arrivoNs, orologio::time_point adesso, std::string_view gettone) {
    statoMittente* s = trova(da, gettone, adesso);
    if (s == nullptr) {
        return false;
    }
    if (s->ricezione.Ricevuti == 0) {
        s->primoSu = adesso;
    } else if (adesso - s->primoSu > durataMassima_ + TolleranzaDurata) {
        // The refused packet is not counted, but trova has already refreshed the sender's
        // activity.
        return false;  // the server's cap holds for uploads too
    }
    s->ultimoSu = adesso;
    s->ricezione.Conta(p, lunghezza, arrivoNs);
    return true;
}

bool mittenti::eco(const chiave& da, std::size_t lunghezza, orologio::time_point adesso,
                   std::string_view gettone) {
    statoMittente* s = trova(da, gettone, adesso);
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

// Never creates a state: an unknown sender gets an empty answer. The state stays after the end, so
// a repeated request, perhaps after a lost reply, gets the count again, while the record to log is
// handed out once.
mittenti::rispostaFine mittenti::fine(const chiave& da, orologio::time_point adesso) {
    const auto it = stati_.find(da);
    if (it == stati_.end()) {
        return {};
    }
    tocca(it, adesso);
    const statoMittente& s = it->second;
    rispostaFine r{s.conto(), std::nullopt};
    if (!s.fineRiportata && s.ricezione.Ricevuti > 0) {
        it->second.fineRiportata = true;
        r.daRegistrare = s;
    }
    return r;
}

std::vector<std::pair<mittenti::chiave, statoMittente>> mittenti::scadute(
    orologio::time_point adesso) {
    std::vector<std::pair<chiave, statoMittente>> via = std::move(sfrattati_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly before reuse.
    sfrattati_.clear();
    for (vasca* v : {&con_, &senza_}) {
        // The index is ordered by time, so the loop can stop at the first sender still within the
        // limit.
        while (!v->perAttivita.empty() && adesso - v->perAttivita.begin()->first >= scadenza_) {
            dimentica(stati_.find(v->perAttivita.begin()->second), via);
        }
    }
    return via;
}

}  // namespace zorarezo::server
