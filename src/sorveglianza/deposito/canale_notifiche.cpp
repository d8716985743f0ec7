/*
 * Delivers notifications to one receiver from a worker thread, with retries and a bounded queue.
 * Callers only enqueue; the worker takes one notice at a time and counts it as delivered or lost.
 * One mutex guards the queue and the busy flag, and one condition variable serves new work,
 * idleness and stopping, hence notify_all throughout.
 */
#include "sorveglianza/deposito/canale_notifiche.hpp"

namespace zorarezo::sorveglianza {

canaleNotifiche::canaleNotifiche(std::string nome, tentativo t, int tentativi,
                                 std::chrono::milliseconds primaPausa, std::size_t codaMassima,
                                 conteggioNotifiche& conta, const registro& log)
    : nome_(std::move(nome)),
      tentativo_(std::move(t)),
      tentativi_(tentativi),
      primaPausa_(primaPausa),
      codaMassima_(codaMassima),
      conta_(conta),
      log_(log),
      lavoratore_([this] { lavora(); }) {}

canaleNotifiche::~canaleNotifiche() {
    {
        const std::lock_guard blocco(mutex_);
        // Set under the mutex, so the worker cannot check the flag, miss the wake-up and then
        // sleep for good.
        fermo_ = true;
    }
    cambio_.notify_all();
    lavoratore_.join();
    // What the worker never took is said too: a notice lost at a stop must leave a trace.
    for (const auto& n : coda_) nonConsegnata(n, "the watcher stopped first");
}

void canaleNotifiche::invia(notifica n) {
    {
        const std::lock_guard blocco(mutex_);
        if (coda_.size() >= codaMassima_) {
            // Runs with `mutex_` held, so the log function must not call back into this channel.
            nonConsegnata(coda_.front(), "queue full, the oldest notification was dropped");
            coda_.pop_front();
        }
        coda_.push_back(std::move(n));
    }
    cambio_.notify_all();
}

bool canaleNotifiche::attendiVuota(std::chrono::steady_clock::time_point limite) {
    std::unique_lock blocco(mutex_);
    return cambio_.wait_until(blocco, limite, [this] { return coda_.empty() && !occupato_; });
}

bool canaleNotifiche::pausa(std::chrono::milliseconds d) {
    std::unique_lock blocco(mutex_);
    // The predicate looks only at the stop flag, so a new notification does not shorten the pause.
    return !cambio_.wait_for(blocco, d, [this] { return fermo_.load(); });
}

void canaleNotifiche::nonConsegnata(const notifica& n, std::string_view perche) {
    ++conta_.fallite;
    log_(nome_ + ": incident " + std::to_string(n.incidente) + " (" + n.evento +
         ") not delivered: " + std::string(perche));
}

void canaleNotifiche::lavora() {
    while (true) {
        notifica n;
        {
            std::unique_lock blocco(mutex_);
            occupato_ = false;
            cambio_.notify_all();
            cambio_.wait(blocco, [this] { return fermo_ || !coda_.empty(); });
            if (fermo_) return;
            n = std::move(coda_.front());
            coda_.pop_front();
            // Set under the same lock as the pop, so attendiVuota cannot see an empty queue while
            // a notice is still in hand.
            occupato_ = true;
        }
        if (consegna(n)) {
            ++conta_.consegnate;
        } else if (fermo_) {
            nonConsegnata(n, "the watcher stopped first");
        } else if (tentativi_ > 1) {
            nonConsegnata(n, "all " + std::to_string(tentativi_) + " attempts failed");
        } else {
            nonConsegnata(n, "it failed");
        }
    }
}

bool canaleNotifiche::consegna(const notifica& n) {
    // The pause doubles after each retry: with 3 attempts and a first pause of 1 s, the waits are
    // 1 s and 2 s.
    auto attesa = primaPausa_;
    for (int i = 0; i < tentativi_; ++i) {
        if (i > 0) {
            if (!pausa(attesa)) return false;
            attesa *= 2;
        }
        if (tentativo_(n, fermo_)) return true;
        if (fermo_) return false;
    }
    return false;
}

}  // namespace zorarezo::sorveglianza
