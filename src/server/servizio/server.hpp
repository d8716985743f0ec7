// The whole server: binds every listener, announces the ports, runs the worker threads
// and, on SIGINT or SIGTERM, drains and stops.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <string>

#include "comune/asincrono.hpp"
#include "server/collegamenti/grezzo_udp.hpp"
#include "server/collegamenti/risorse.hpp"
#include "server/servizio/opzioni_server.hpp"
#include "server/servizio/servizio_metriche.hpp"
#include "server/stato/registro.hpp"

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

    void scriviCertificato();
    void apriGrezzo(const boost::asio::ip::address& dove, std::uint16_t porta);
    compito<> accetta(boost::asio::ip::tcp::acceptor& ascoltatore, genere g);
    void respingi(boost::asio::ip::tcp::socket socket, genere g, motivoRifiuto perche);
    void attendiSegnale();
    void attendiRiavvio();
    compito<> drena();
    void chiudiAscolto();
    bool metricheSoloLocali() const;

    const opzioniServer& opzioni_;
    const registro& log_;
    // Sessions hold references into `risorse_`: it is declared before the io_context so
    // that it outlives the handlers the context destroys.
    risorse risorse_;
    boost::asio::io_context contesto_;
    // The listeners, the signals and the drain are handled here alone, so closing a
    // listener never races an accept on it.
    boost::asio::strand<boost::asio::io_context::executor_type> filo_;
    boost::asio::ip::tcp::acceptor http_;
    std::optional<boost::asio::ip::tcp::acceptor> https_;
    std::optional<boost::asio::ip::tcp::acceptor> grezzo_;
    std::unique_ptr<servizioUDP> udp_;
    std::unique_ptr<servizioMetriche> metriche_;
    boost::asio::signal_set segnali_;
    boost::asio::signal_set riavvio_;
    std::string pin_;  // of the HTTPS certificate, when HTTPS is on
    bool drenando_ = false;
    bool fretta_ = false;  // a second signal: the drain ends at once
};

}  // namespace zorarezo::server
