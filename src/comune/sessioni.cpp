/*
 * Counts live sessions, in total and per client, and hands out places as move-only permits that
 * give them back on destruction. A waiting permit can offer its place; when a newcomer takes it,
 * the number moves from `cedibili_` to `ceduti_`, so that the place is not given back twice. One
 * mutex guards the counters and both collections. Permits hold a plain pointer to the table, which
 * must outlive them.
 */
#include "comune/sessioni.hpp"

#include <utility>

#include "comune/indirizzo.hpp"

namespace zorarezo {
inline namespace comune {

permesso::permesso(permesso&& altro) noexcept
    : padrone_(std::exchange(altro.padrone_, nullptr)),
      indirizzo_(altro.indirizzo_),
      numero_(altro.numero_) {}

permesso& permesso::operator=(permesso&& altro) noexcept {
    if (this != &altro) {
        // The place held so far goes back first; overwriting `padrone_` without this would leave
        // it counted for good.
        rilascia();
        padrone_ = std::exchange(altro.padrone_, nullptr);
        indirizzo_ = altro.indirizzo_;
        numero_ = altro.numero_;
    }
    return *this;
}

permesso::~permesso() {
    rilascia();
}

void permesso::rilascia() {
    if (padrone_ != nullptr) {
        std::exchange(padrone_, nullptr)->restituisci(indirizzo_, numero_);
    }
}

void permesso::cedibile(std::function<void()> congeda) {
    if (padrone_ != nullptr) {
        padrone_->rendiCedibile(numero_, indirizzo_, std::move(congeda));
    }
}

bool permesso::riprendi() {
    // A permit with no table has no place to lose, so the session may go on.
    return padrone_ == nullptr || padrone_->riprendi(numero_);
}

std::optional<permesso> sessioni::chiedi(const boost::asio::ip::address& indirizzo,
                                         motivoRifiuto* perche) {
    // The permit keeps this grouped key rather than the raw address, so that its release finds the
    // same `perCliente_` entry.
    const auto chiave = raggruppa(indirizzo, prefissoIPv6_);
    std::lock_guard blocco(mutex_);
    const auto mie = [&] {
        const auto it = perCliente_.find(chiave);
        return it == perCliente_.end() ? std::size_t{0} : it->second;
    };
    // A connection waiting between requests makes way: first one of the same client,
    // whose own cap is full, then the longest-waiting of anyone.
    if (mie() >= perIndirizzo_) {
        cedi(&chiave);
    }
    // Nobody else is evicted while the client's own cap would refuse it anyway. With caps of 2
    // overall and 1 per client, a client whose only session is waiting frees that one above: the
    // total falls from 2 to 1, and this step is skipped.
    if (totale_ >= massimo_ && mie() < perIndirizzo_) {
        cedi(nullptr);
    }
    if (totale_ >= massimo_ || mie() >= perIndirizzo_) {
        if (perche != nullptr) {
            *perche = totale_ >= massimo_ ? motivoRifiuto::sessioni : motivoRifiuto::perIndirizzo;
        }
        return std::nullopt;
    }
    ++totale_;
    ++perCliente_[chiave];
    return permesso(this, chiave, prossimo_++);
}

std::size_t sessioni::attive() const {
    std::lock_guard blocco(mutex_);
    return totale_;
}

void sessioni::restituisci(const boost::asio::ip::address& indirizzo, std::uint64_t numero) {
    std::lock_guard blocco(mutex_);
    cedibili_.erase(numero);
    if (ceduti_.erase(numero) > 0) {
        return;  // its place went back when it was taken
    }
    libera(indirizzo);
}

void sessioni::libera(const boost::asio::ip::address& indirizzo) {
    --totale_;
    // Entries go as soon as they reach zero, so the map never outgrows the live sessions.
    if (auto it = perCliente_.find(indirizzo); it != perCliente_.end() && --it->second == 0) {
        perCliente_.erase(it);
    }
}

void sessioni::rendiCedibile(std::uint64_t numero, const boost::asio::ip::address& indirizzo,
                             std::function<void()> congeda) {
    std::lock_guard blocco(mutex_);
    // A place already taken must not be offered again, or its count would drop twice.
    if (!ceduti_.contains(numero)) {
        cedibili_[numero] = {indirizzo, std::move(congeda)};
    }
}

bool sessioni::riprendi(std::uint64_t numero) {
    std::lock_guard blocco(mutex_);
    cedibili_.erase(numero);
    return !ceduti_.contains(numero);
}

bool sessioni::cedi(const boost::asio::ip::address* soloDi) {
    // Keys are permit numbers, which only grow, so the scan meets the earliest granted place
    // first.
    auto it = cedibili_.begin();
    while (it != cedibili_.end() && soloDi != nullptr && it->second.indirizzo != *soloDi) {
        ++it;
    }
    if (it == cedibili_.end()) {
        return false;
    }
    auto voce = std::move(it->second);
    ceduti_.insert(it->first);
    cedibili_.erase(it);
    libera(voce.indirizzo);
    // Runs with `mutex_` held, and that mutex is not recursive: a callback that dropped or resumed
    // a permit of this table would deadlock.
    voce.congeda();
    return true;
}

}  // namespace comune
}  // namespace zorarezo
