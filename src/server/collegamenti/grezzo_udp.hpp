// The UDP side of the raw port: echo probes, paced downloads for senders that proved
// they receive at their address, and upload counting with the count reply.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "comune/asincrono.hpp"
#include "server/collegamenti/risorse.hpp"
#include "server/decisioni/decisione_udp.hpp"
#include "server/decisioni/freno.hpp"
#include "server/decisioni/mittenti.hpp"

namespace zorarezo::server {

class servizioUDP {
  public:
    // The socket is bound and owns a strand of its own; every UDP handler runs there, so
    // the sender table needs no lock.
    servizioUDP(boost::asio::ip::udp::socket socket, ambienteUDP r);

    void avvia();
    // Logs every sender still kept as cut by the shutdown and stops reading. On the
    // socket's strand.
    void congeda();
    boost::asio::any_io_executor esecutore() { return socket_.get_executor(); }

  private:
    compito<> ricevi();
    compito<> sfoltisci();
    bool destinazioneVietata(const boost::asio::ip::udp::endpoint& da) const;
    // `arrivoNs` is the kernel's time of the datagram's arrival, 0 when there is none.
    void tratta(std::span<const std::uint8_t> dati, const boost::asio::ip::udp::endpoint& da,
                std::int64_t arrivoNs = 0);
    void eco(std::span<const std::uint8_t> dati, const boost::asio::ip::udp::endpoint& da,
             std::string_view gettone);
    bool ammesso(const boost::asio::ip::udp::endpoint& da, std::string_view gettone);
    void scaricamento(const azioni::scaricamento& chiesto, const boost::asio::ip::udp::endpoint& da,
                      std::string_view gettone);
    void fine(const boost::asio::ip::udp::endpoint& da);
    void rispondi(std::span<const std::uint8_t> dati, const boost::asio::ip::udp::endpoint& a);
    void registraFine(const boost::asio::ip::udp::endpoint& da, const statoMittente& s,
                      fineProva fine = fineProva::completata);
    void registraScaduti(const std::vector<std::pair<mittenti::chiave, statoMittente>>& scaduti,
                         fineProva fine);

    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer sveglia_;
    ambienteUDP r_;
    boost::asio::ip::udp::endpoint locale_;  // the raw port as bound
    mittenti mittenti_;
    freno freno_;
    const limitiUDP limiti_;
};

}  // namespace zorarezo::server
