// Addresses that recently completed a TCP handshake with us. A spoofed UDP source cannot
// finish a handshake, so only these may make the server send a UDP stream: that is what
// keeps the UDP download from being a reflection tool.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>

namespace zorarezo::server {

class strette {
  public:
    using orologio = std::chrono::steady_clock;

    // `massimo` bounds memory under a connection flood; the oldest records go first.
    strette(std::chrono::milliseconds finestra, std::size_t massimo)
        : finestra_(finestra), massimo_(massimo) {}
    strette(const strette&) = delete;
    strette& operator=(const strette&) = delete;

    void registra(const boost::asio::ip::address& indirizzo, orologio::time_point adesso);
    bool recente(const boost::asio::ip::address& indirizzo, orologio::time_point adesso);

  private:
    void sfoltisci(orologio::time_point adesso);

    const std::chrono::milliseconds finestra_;
    const std::size_t massimo_;
    std::mutex mutex_;
    std::map<boost::asio::ip::address, orologio::time_point> ultima_;
    std::deque<std::pair<orologio::time_point, boost::asio::ip::address>> ordine_;
};

}  // namespace zorarezo::server
