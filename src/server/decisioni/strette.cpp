/*
 * Pairs a map holding the latest handshake time of each address with a queue of handshakes in call
 * order that decides what to forget; both public calls hold the mutex while they prune.
 */
#include "server/decisioni/strette.hpp"

#include "comune/indirizzo.hpp"

namespace zorarezo::server {

void strette::registra(const boost::asio::ip::address& indirizzo, orologio::time_point adesso) {
    const auto chiave = normalizza(indirizzo);
    std::lock_guard blocco(mutex_);
    ultima_[chiave] = adesso;
    ordine_.emplace_back(adesso, chiave);
    sfoltisci(adesso);
}

bool strette::recente(const boost::asio::ip::address& indirizzo, orologio::time_point adesso) {
    std::lock_guard blocco(mutex_);
    sfoltisci(adesso);
    const auto it = ultima_.find(normalizza(indirizzo));
    return it != ultima_.end() && adesso - it->second <= finestra_;
}

void strette::sfoltisci(orologio::time_point adesso) {
    // Each map entry has its record in the queue, so capping the queue bounds both. Repeated
    // handshakes of one address use up the cap too.
    while (!ordine_.empty() &&
           (adesso - ordine_.front().first > finestra_ || ordine_.size() > massimo_)) {
        const auto& [quando, chi] = ordine_.front();
        // A later handshake of the same address left a newer record behind; keep that one.
        if (auto it = ultima_.find(chi); it != ultima_.end() && it->second == quando) {
            ultima_.erase(it);
        }
        ordine_.pop_front();
    }
}

}  // namespace zorarezo::server
