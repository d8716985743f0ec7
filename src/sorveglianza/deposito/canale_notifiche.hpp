// One receiver's queue of notifications (one webhook, or one command) with a worker of its
// own, so that a receiver that never answers delays nobody else. A stop cuts the attempt
// under way and the pause between retries, and names every notification left undelivered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sorveglianza/deposito/notifiche.hpp"

namespace zorarezo::sorveglianza {

struct conteggioNotifiche {
    std::atomic<std::uint64_t> consegnate{0};
    std::atomic<std::uint64_t> fallite{0};
};

class canaleNotifiche {
  public:
    // One attempt; it must end soon after `fermo` is set.
    using tentativo = std::function<bool(const notifica&, const std::atomic<bool>& fermo)>;
    using registro = std::function<void(std::string_view)>;

    // `nome` is how the logs call the receiver, without secrets. `conta` and `log` outlive
    // the channel.
    canaleNotifiche(std::string nome, tentativo t, int tentativi,
                    std::chrono::milliseconds primaPausa, std::size_t codaMassima,
                    conteggioNotifiche& conta, const registro& log);
    ~canaleNotifiche();
    canaleNotifiche(const canaleNotifiche&) = delete;
    canaleNotifiche& operator=(const canaleNotifiche&) = delete;

    void invia(notifica n);
    // True once the queue is empty and the worker idle, false at `limite`.
    bool attendiVuota(std::chrono::steady_clock::time_point limite);

  private:
    void lavora();
    bool consegna(const notifica& n);
    bool pausa(std::chrono::milliseconds d);  // false when stopping
    void nonConsegnata(const notifica& n, std::string_view perche);

    const std::string nome_;
    const tentativo tentativo_;
    const int tentativi_;
    const std::chrono::milliseconds primaPausa_;
    const std::size_t codaMassima_;
    conteggioNotifiche& conta_;
    const registro& log_;
    std::mutex mutex_;
    std::condition_variable cambio_;
    std::deque<notifica> coda_;
    bool occupato_ = false;
    std::atomic<bool> fermo_{false};
    std::thread lavoratore_;
};

}  // namespace zorarezo::sorveglianza
