// The whole server: binds every listener, announces the ports, runs the worker threads
// and shuts down on SIGINT or SIGTERM.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>
#include <optional>

#include "server/asincrono.hpp"
#include "server/grezzo_udp.hpp"
#include "server/opzioni_server.hpp"
#include "server/registro.hpp"
#include "server/risorse.hpp"

namespace zorarezo::server {

class server {
  public:
    // Binds everything; throws std::runtime_error when a listener cannot be opened.
    server(const opzioniServer& opzioni, const registro& log);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Prints the "listening" line, serves until a signal, returns the exit status.
    int esegui();

  private:
    enum class genere { http, https, grezzo };

    void apriGrezzo(const boost::asio::ip::address& dove, std::uint16_t porta);
    compito<> accetta(boost::asio::ip::tcp::acceptor& ascoltatore, genere g);
    void ferma();

    const opzioniServer& opzioni_;
    const registro& log_;
    // Sessions hold references into `risorse_`: it is declared before the io_context so
    // that it outlives the handlers the context destroys.
    risorse risorse_;
    boost::asio::io_context contesto_;
    boost::asio::ip::tcp::acceptor http_;
    std::optional<boost::asio::ip::tcp::acceptor> https_;
    std::optional<boost::asio::ip::tcp::acceptor> grezzo_;
    std::unique_ptr<servizioUDP> udp_;
    boost::asio::signal_set segnali_;
};

}  // namespace zorarezo::server
