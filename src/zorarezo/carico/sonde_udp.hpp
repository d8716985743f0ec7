// Latency under load on the raw channel: numbered UDP echo probes on a socket of their own,
// several in flight, each one lost when its echo has not come back in time.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "zorarezo/canale/canale_grezzo.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/carico/sonde.hpp"
#include "zorarezo/carico/statistiche_carico.hpp"

namespace zorarezo {

// One probe every imp.periodoSonda through the window. Returns when the window has ended
// and every probe has its answer or has been lost, or at once when a stop is requested:
// probes still waiting then are left out of the counts, as their fate is not known.
// `ora` is the clock the times are read from (each send, each answer, each limit), as the
// monitor's; the waits keep the steady clock's pace, and tests set the readings.
campioniCarico sondeUDP(
    const canaleGrezzo& canale, const finestraSonde& f, std::stop_token fermo,
    const impostazioni& imp,
    const std::function<orologio::time_point()>& ora = [] { return orologio::now(); });

}  // namespace zorarezo
