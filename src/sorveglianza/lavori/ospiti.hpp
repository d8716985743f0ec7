// Who may read the HTTP side. It has no login, so a browser must not be led to it under a
// name an attacker controls (a name that resolves to loopback a moment after the page
// loaded can read everything the page's script asks for): only names that cannot be
// someone else's are answered. And whoever can reach the port can read the history, which
// the operator is told once at start when that is more than this machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

// The Host field's value (nullopt when the request had none) against the names the
// operator allows: a loopback literal, localhost, the literal address listened on, or one of
// `nomi`; any port, any case. An HTTP/1.0 request may come without a Host (no browser sends
// one), an HTTP/1.1 one may not.
bool ospiteAmmesso(std::optional<std::string_view> ospite, bool http10, std::string_view ascolto,
                   std::span<const std::string> nomi);

// Whether ADDR:PORT listens only on loopback (a wildcard address reaches every interface).
bool ascoltoSoloLocale(std::string_view ascolto);

// The dashboard's URL for a notification, under a name the HTTP side answers to: the address
// listened on, or on a wildcard address the first of `nomi` (with the port listened on where
// the name has none). Empty on loopback, and on a wildcard address without names, since no
// one else could open it.
std::string collegamentoCruscotto(std::string_view ascolto, std::span<const std::string> nomi);

}  // namespace zorarezo::sorveglianza
