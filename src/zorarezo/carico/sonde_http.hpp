// Latency under load on the HTTP channel: pings at a fixed rate over a small pool of
// kept-alive connections of their own, never waiting for the previous answer, and at
// intervals a ping on a connection opened for it alone, whose
// connect, TLS handshake and request are timed one by one.
#pragma once

#include <stop_token>
#include <string_view>

#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/carico/sonde.hpp"
#include "zorarezo/carico/statistiche_carico.hpp"

namespace zorarezo {

// Pings start every imp.periodoSonda and new connections every
// imp.periodoSondaEstranea through the window; each probe gets imp.attesaSonda from its
// start to be answered. Returns once the window has ended and nothing is in flight, or at
// once when a stop is requested, leaving probes still in flight out of the counts.
campioniCarico sondeHTTP(std::string_view server, bool insicuro, const finestraSonde& f,
                         std::stop_token fermo, const impostazioni& imp);

}  // namespace zorarezo
