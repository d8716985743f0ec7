/*
 * Counts the places in use, overall and per normalized address, under one mutex. chiedi takes a
 * place and hands it out as a permesso; when that is destroyed or assigned over, restituisci
 * lowers both counts. A permesso keeps a plain pointer, so its sessioni must outlive it.
 */
#include "server/sessioni.hpp"

#include <utility>

#include "server/indirizzo.hpp"

namespace zorarezo::server {

permesso::permesso(permesso&& altro) noexcept
    : padrone_(std::exchange(altro.padrone_, nullptr)), indirizzo_(altro.indirizzo_) {}

permesso& permesso::operator=(permesso&& altro) noexcept {
    if (this != &altro) {
        // The place already held goes back first; overwriting the pointer would leave it counted
        // for good.
        rilascia();
        padrone_ = std::exchange(altro.padrone_, nullptr);
        indirizzo_ = altro.indirizzo_;
    }
    return *this;
}

permesso::~permesso() {
    rilascia();
}

void permesso::rilascia() {
    if (padrone_ != nullptr) {
        std::exchange(padrone_, nullptr)->restituisci(indirizzo_);
    }
}

std::optional<permesso> sessioni::chiedi(const boost::asio::ip::address& indirizzo,
                                         motivoRifiuto* perche) {
    const auto chiave = normalizza(indirizzo);
    std::lock_guard blocco(mutex_);
    auto& mie = perCliente_[chiave];
    if (totale_ >= massimo_ || mie >= perIndirizzo_) {
        if (perche != nullptr) {
            *perche = totale_ >= massimo_ ? motivoRifiuto::sessioni : motivoRifiuto::perIndirizzo;
        }
        // The lookup above inserted a zero count for a new address; left there, refused clients
        // would grow the map.
        if (mie == 0) {
            perCliente_.erase(chiave);
        }
        return std::nullopt;
    }
    ++totale_;
    ++mie;
    // The permit carries the normalized key, because restituisci looks it up exactly as given.
    return permesso(this, chiave);
}

std::size_t sessioni::attive() const {
    std::lock_guard blocco(mutex_);
    return totale_;
}

void sessioni::restituisci(const boost::asio::ip::address& indirizzo) {
    std::lock_guard blocco(mutex_);
    --totale_;
    // Entries go as soon as they reach zero, so the map never outgrows the live sessions.
    if (auto it = perCliente_.find(indirizzo); it != perCliente_.end() && --it->second == 0) {
        perCliente_.erase(it);
    }
}

}  // namespace zorarezo::server
