#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "comune/accoglienza.hpp"

namespace {

using namespace zorarezo::comune;
using tcp = net::ip::tcp;

// A connection arrives with its peer's address, on a strand held inline by the socket's
// executor (one over the type-erased executor would be allocated and shared by reference
// count, on every connection); once the listener is closed the wait ends with nothing.
TEST(Accoglienza, ConnectionOnAStrandOfItsOwnThenNothingOnceClosed) {
    net::io_context contesto;
    tcp::acceptor ascolto(contesto, {net::ip::make_address("127.0.0.1"), 0});
    tcp::socket cliente(contesto);
    std::optional<accolta> presa;
    bool finita = false;
    net::co_spawn(
        contesto,
        [&]() -> compito<> {
            presa = co_await prossimaConnessione(ascolto);
            ascolto.close();
            finita = !(co_await prossimaConnessione(ascolto)).has_value();
        },
        net::detached);
    cliente.connect(ascolto.local_endpoint());
    contesto.run_for(std::chrono::seconds(5));

    ASSERT_TRUE(presa.has_value());
    EXPECT_EQ(presa->remoto, cliente.local_endpoint());
    EXPECT_NE(presa->socket.get_executor().target<net::strand<net::io_context::executor_type>>(),
              nullptr);
    EXPECT_TRUE(finita);
}

}  // namespace
