// Latency under load: probes that run beside one throughput direction, on the channel the
// load uses, from the warm-up cut to the end of the direction.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>

#include "zorarezo/canale/canale_grezzo.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/carico/sonde.hpp"
#include "zorarezo/carico/statistiche_carico.hpp"

namespace zorarezo {

// Where the probes go: the raw address (UDP echo) when the load runs on the raw channel,
// else the server's base URL (HTTP pings).
struct canaleSonde {
    canaleGrezzo grezzo;
    std::string server;
    bool insicuro = false;
};

// The probes' window for a direction that starts at `inizio`: from the monitor's warm-up
// cut (taglioRiscaldamento) to the end of the test. A cut not inside the test leaves the
// probes starting with the load.
finestraSonde finestraPer(orologio::time_point inizio, std::int64_t secondi,
                          std::chrono::nanoseconds taglio);

// Starts probing at once on a thread of its own; the load never waits for it.
class sondaggio {
  public:
    sondaggio(canaleSonde canale, finestraSonde f, const impostazioni& imp);
    // Ends the probes without waiting for answers still on their way; a probe thread is
    // always at most a short wait from noticing.
    ~sondaggio() = default;
    sondaggio(const sondaggio&) = delete;
    sondaggio& operator=(const sondaggio&) = delete;

    // Stops the probes (the load has ended) and returns what they brought back. Without a
    // thread (the system would not start one) nothing was probed.
    campioniCarico concludi();

  private:
    canaleSonde canale_;
    finestraSonde f_;
    campioniCarico esito_;
    std::jthread filo_;  // last: stopped and joined before the rest goes
};

}  // namespace zorarezo
