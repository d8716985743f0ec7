// How every libcurl handle of the client talks HTTP: one home for it, so the transfers and
// the latency probes cannot drift apart on proxies, protocols or certificate checks.
#pragma once

#include <curl/curl.h>

#include <string>

#include "zorarezo/canale/impostazioni.hpp"

namespace zorarezo {

// What the handle's connections are held to when a fleet list chose the server: each
// address the library is about to connect to, redirects and new connections included.
// It must outlive the handle.
struct guardiaConnessioni {
    accesso via;
    std::string rifiuto;  // why the last address was refused; the caller clears it
};

// HTTP/1.1, no proxy, http and https only (redirects too), certificates checked unless
// insecure, keep-alive probes, the connect limit from the settings, and the guard of the
// fleet's addresses when the settings ask for it. Callers that must not follow redirects
// or need other limits set them after this.
void profiloHTTP(CURL* c, bool insicuro, const impostazioni& imp, guardiaConnessioni& guardia);

// Whether the TLS library this libcurl was built with can hold a connection to a pinned
// public key: not every one can, and a pin set anyway would be silently ignored.
bool pinVerificabile();

// The run failed on the server's certificate: not trusted, or not the pinned key.
bool erroreCertificato(CURLcode codice);

}  // namespace zorarezo
