// How every libcurl handle of the client talks HTTP: one home for it, so the transfers and
// the latency probes cannot drift apart on proxies, protocols or certificate checks.
#pragma once

#include <curl/curl.h>

#include "zorarezo/canale/impostazioni.hpp"

namespace zorarezo {

// HTTP/1.1, no proxy, http and https only (redirects too), certificates checked unless
// insecure, keep-alive probes, the connect limit from the settings. Callers that must not
// follow redirects or need other limits set them after this.
void profiloHTTP(CURL* c, bool insicuro, const impostazioni& imp);

}  // namespace zorarezo
