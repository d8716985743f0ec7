// The one place a test's end becomes both its log line and its metrics, and its start a
// place among the tests in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "server/decisioni/freno.hpp"
#include "server/stato/arresto.hpp"
#include "server/stato/metriche.hpp"
#include "server/stato/registro.hpp"

namespace zorarezo::server {

class resoconto {
  public:
    resoconto(const registro& log, metriche& m, const arresto& a) : log_(log), m_(m), a_(a) {}

    // Held for as long as a transfer runs; it leaves "in progress" when dropped.
    class avviata {
      public:
        avviata() = default;
        explicit avviata(metriche* m) : m_(m) {}
        avviata(avviata&& altra) noexcept : m_(std::exchange(altra.m_, nullptr)) {}
        avviata& operator=(avviata&&) = delete;
        ~avviata() {
            if (m_ != nullptr) m_->fineInCorso();
        }

      private:
        metriche* m_ = nullptr;
    };

    avviata avvia(genereProva g, versoProva v);
    // A test that did not complete while the server was cutting was cut by the shutdown,
    // whatever the session saw of it.
    void finita(prova p);
    // Counted every time; logged within a budget per address, so one client cannot set
    // the log's volume by knocking on a full server.
    void rifiutata(rifiuto r);
    // The same for a request answered with an error and a failed TLS handshake.
    void sbagliata(sbaglio s);
    // A handshake that succeeded is only counted.
    void strettaRiuscita() { m_.strettaTLS(true); }

  private:
    // Whether this address still has a line in its budget; refusals and errors share it.
    bool righeConcesse(const std::string& peer);

    // A burst of this many lines per address, then one a second.
    static constexpr double RigheRifiutoRaffica = 10;
    static constexpr double RigheRifiutoAlSecondo = 1;

    const registro& log_;
    metriche& m_;
    const arresto& a_;
    std::atomic<std::uint64_t> prossimo_{1};
    std::mutex mutexFreno_;
    freno frenoRighe_{RigheRifiutoAlSecondo, RigheRifiutoRaffica, 65536};
};

}  // namespace zorarezo::server
