// The metrics endpoint: GET /metrics on a listener of its own, for a scraper on a trusted
// network. Its connections are no tests: they take no place among the sessions, yet a
// few at a time and briefly, so an open metrics port cannot be used to hold the server.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "comune/asincrono.hpp"
#include "comune/sessioni.hpp"
#include "server/collegamenti/risorse.hpp"

namespace zorarezo::server {

class servizioMetriche {
  public:
    // Throws std::runtime_error when the address cannot be bound.
    servizioMetriche(boost::asio::ip::tcp::acceptor ascoltatore, ambienteMetriche r);

    // Both on the executor that accepts.
    void avvia(const boost::asio::any_io_executor& esecutore);
    void chiudi();
    std::uint16_t porta() const;

  private:
    compito<> accetta();

    boost::asio::ip::tcp::acceptor ascoltatore_;
    ambienteMetriche r_;
    sessioni posti_;
};

}  // namespace zorarezo::server
