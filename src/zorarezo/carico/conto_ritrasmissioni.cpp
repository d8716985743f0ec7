/*
 * Pairs each HTTP probe with its connection's resend counter before and after the exchange. A new
 * socket starts at 0, and sonda moves that baseline forward after each probe. When a socket closes
 * first, chiusa files the pair under its local port, and sonda hands it out once.
 */
#include "zorarezo/carico/conto_ritrasmissioni.hpp"

#include <utility>

#include "zorarezo/canale/ritrasmissioni.hpp"

namespace zorarezo {

contoRitrasmissioni::contoRitrasmissioni()
    : contoRitrasmissioni(rete::leggiRitrasmissioni, rete::portaLocale) {}

contoRitrasmissioni::contoRitrasmissioni(lettore leggi, lettorePorta porta)
    : leggi_(std::move(leggi)), porta_(std::move(porta)) {}

void contoRitrasmissioni::aperta(rete::maniglia m) {
    // A descriptor number comes back once its socket is closed: never inherit a count.
    aperte_[m] = 0;
}

void contoRitrasmissioni::chiusa(rete::maniglia m) {
    const auto a = aperte_.find(m);
    if (a == aperte_.end()) return;
    const auto dopo = leggi_(m);
    const auto porta = porta_(m);
    if (dopo && porta) chiuse_[*porta] = {a->second, dopo};
    aperte_.erase(a);
}

contatoriSonda contoRitrasmissioni::sonda(rete::maniglia m, long porta) {
    if (const auto a = aperte_.find(m); a != aperte_.end()) {
        contatoriSonda c{a->second, leggi_(m)};
        // Without a reading the old baseline stays: after readings of 2, nullopt and 5, the third
        // probe gets 2 and 5.
        if (c.dopo) a->second = *c.dopo;
        return c;
    }
    const auto ch = chiuse_.find(porta);
    if (ch == chiuse_.end()) return {};
    const auto c = ch->second;
    chiuse_.erase(ch);
    return c;
}

void contoRitrasmissioni::dimenticaChiuse() {
    chiuse_.clear();
}

}  // namespace zorarezo
