// Return-routability tokens. The information response hands each client a token bound to
// its address and to a time slot; a UDP datagram that carries it back from that address
// shows the sender really receives there, which a forged source address cannot do. The
// token is a MAC under a server secret, so nothing is stored per client, and servers
// sharing the secret accept each other's tokens.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorarezo::server {

class gettoni {
  public:
    using orologio = std::chrono::system_clock;

    // A token is issued for the slot it is made in and accepted during that slot and the
    // next one: it lives between one and two slots.
    static constexpr std::chrono::seconds Fascia{300};
    static constexpr std::size_t SegretoMinimo = 16;
    // Far more than any key needs; a larger file is not a key.
    static constexpr std::size_t SegretoMassimo = 65536;

    // The secret must hold at least SegretoMinimo bytes.
    explicit gettoni(std::vector<std::uint8_t> segreto);

    // 32 random bytes; throws std::runtime_error when the system has no randomness.
    static gettoni casuali();
    // The whole file is the secret; throws std::runtime_error, without ever quoting its
    // bytes, when it cannot be read or is too short.
    static gettoni daFile(const std::string& percorso);

    std::string emetti(const boost::asio::ip::address& cliente, orologio::time_point adesso) const;
    bool valido(std::string_view gettone, const boost::asio::ip::address& cliente,
                orologio::time_point adesso) const;

  private:
    std::string firma(const boost::asio::ip::address& cliente, std::int64_t fascia) const;

    std::vector<std::uint8_t> segreto_;
};

}  // namespace zorarezo::server
