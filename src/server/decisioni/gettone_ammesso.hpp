// Whether an information request may carry away the UDP token. A token lets whoever holds
// it aim a UDP download at the address it was issued to; a web page (through DNS
// rebinding) could fetch it for its visitor's address and hand it to anyone. Browsers
// always mark their requests (Sec-Fetch-*, Origin); our client and scripts never do.
// Pure, so every header combination can be tried in a unit test and fuzzed.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zorarezo::server {

struct richiestaInfo {
    bool daBrowser = false;   // any Sec-Fetch-* or Origin header
    std::string_view ospite;  // the Host header as sent, port included
};

// With `nomi` empty any Host will do; otherwise it must be one of them (any case, any
// port) or an IP literal.
bool gettoneAmmesso(const richiestaInfo& r, std::span<const std::string> nomi);

// Whether a header name marks a request a browser made.
bool intestazioneBrowser(std::string_view nome);

}  // namespace zorarezo::server
