// Taking connections off a listener, as every listener of the server does it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "comune/asincrono.hpp"

namespace zorarezo {
inline namespace comune {

struct accolta {
    net::ip::tcp::socket socket;
    net::ip::tcp::endpoint remoto;
};

// The next connection the listener takes, on a strand of its own so that its handlers never
// run at once while different connections spread over all the threads; nothing once the
// listener is closed. A failed accept (out of descriptors, most likely) waits a moment for
// closing connections to free some, and a peer gone before its address could be read is
// skipped.
compito<std::optional<accolta>> prossimaConnessione(net::ip::tcp::acceptor& a);

}  // namespace comune
}  // namespace zorarezo
