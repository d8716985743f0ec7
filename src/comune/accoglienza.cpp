#include "comune/accoglienza.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

namespace zorarezo {
inline namespace comune {
namespace {

// A strand straight on the io_context's executor fits inside the type-erased executor a
// socket holds; one over the type-erased executor itself would be allocated apart and
// shared by a reference count that every copy of it touches.
net::any_io_executor filoNuovo(const net::any_io_executor& ascolto) {
    if (const auto* e = ascolto.target<net::io_context::executor_type>()) {
        return net::make_strand(*e);
    }
    return net::make_strand(ascolto);
}

}  // namespace

compito<std::optional<accolta>> prossimaConnessione(net::ip::tcp::acceptor& a) {
    for (;;) {
        auto [errore, socket] = co_await a.async_accept(filoNuovo(a.get_executor()), comeTupla);
        if (!a.is_open()) {
            co_return std::nullopt;
        }
        if (errore) {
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

}  // namespace comune
}  // namespace zorarezo
