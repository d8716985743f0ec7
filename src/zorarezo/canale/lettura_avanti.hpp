// Reading ahead in the TLS layer: one receive call brings several TLS records, where
// without it libcurl makes two per record (its 5-byte header, then the rest); at
// multi-gigabit rates those calls are a good part of the client's processor time.
#pragma once

#include <curl/curl.h>

namespace zorarezo {

// Turns reading ahead on for the handle's TLS connections. Linux builds with libcurl on
// OpenSSL only; elsewhere it does nothing.
void leggiAvanti(CURL* c);

}  // namespace zorarezo
