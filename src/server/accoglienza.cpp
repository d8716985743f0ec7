/*
 * Waits for the next connection whose peer address can be read, giving each socket its own strand,
 * and yields nullopt once the acceptor is closed.
 */
#include "server/accoglienza.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

namespace zorarezo::server {

compito<std::optional<accolta>> prossimaConnessione(net::ip::tcp::acceptor& a) {
    for (;;) {
        auto [errore, socket] =
            co_await a.async_accept(net::make_strand(a.get_executor()), comeTupla);
        // Tested before the error, because closing the acceptor also makes a pending accept fail.
        if (!a.is_open()) {
            co_return std::nullopt;
        }
        if (errore) {
            // Without the pause, an error that persists would make the loop spin.
            net::steady_timer pausa(a.get_executor(), std::chrono::milliseconds(50));
            co_await pausa.async_wait(comeTupla);
            continue;
        }
        boost::system::error_code e;
        auto remoto = socket.remote_endpoint(e);
        if (!e) {
            co_return accolta{std::move(socket), remoto};
        }
    }
}

}  // namespace zorarezo::server
