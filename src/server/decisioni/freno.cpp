#include "server/decisioni/freno.hpp"

#include <algorithm>

#include "comune/indirizzo.hpp"

namespace zorarezo::server {

double freno::riempito(const secchio& s, orologio::time_point adesso) const {
    const double trascorso = std::chrono::duration<double>(adesso - s.ultimo).count();
    return std::min(raffica_, s.gettoni + std::max(0.0, trascorso) * alSecondo_);
}

// A full bucket carries no memory: forgetting it changes nothing for its address.
void freno::sfoltisci(orologio::time_point adesso) {
    std::erase_if(secchi_,
                  [&](const auto& voce) { return riempito(voce.second, adesso) >= raffica_; });
}

bool freno::concedi(const boost::asio::ip::address& verso, orologio::time_point adesso) {
    const auto chiave = normalizza(verso);
    auto it = secchi_.find(chiave);
    if (it == secchi_.end()) {
        // A sweep walks the whole table: under a flood of new addresses it runs a few
        // times a second, not once per datagram.
        if (secchi_.size() >= indirizzi_ &&
            adesso - ultimaPulizia_ >= std::chrono::milliseconds(100)) {
            ultimaPulizia_ = adesso;
            sfoltisci(adesso);
        }
        if (secchi_.size() >= indirizzi_) {
            return false;
        }
        it = secchi_.emplace(chiave, secchio{raffica_, adesso}).first;
    }
    secchio& s = it->second;
    s.gettoni = riempito(s, adesso);
    s.ultimo = adesso;
    if (s.gettoni < 1) {
        return false;
    }
    s.gettoni -= 1;
    return true;
}

}  // namespace zorarezo::server
