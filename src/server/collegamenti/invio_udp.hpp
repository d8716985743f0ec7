// The paced UDP download: 1400-byte datagrams numbered from 0, each stamped with its send
// time, spread over ~1 ms ticks at the granted rate for the granted time.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "comune/asincrono.hpp"
#include "comune/sessioni.hpp"
#include "server/stato/arresto.hpp"
#include "server/stato/resoconto.hpp"

namespace zorarezo::server {

struct flussoUDP {
    boost::asio::ip::udp::endpoint verso;
    std::uint64_t bitAlSecondo = 0;
    std::chrono::milliseconds durata{0};
};

// What the download's own socket receives from its client belongs to the raw port: it
// is handed on here, on the same strand.
using inoltroUDP =
    std::function<void(std::span<const std::uint8_t>, const boost::asio::ip::udp::endpoint&)>;

// A socket of the download's own, on the raw port's address and port (the raw port's
// socket shares it through SO_REUSEADDR) and connected to the client: an ICMP error for
// the client's port then fails the next send, and the download stops there. nullopt when
// it cannot be made.
std::optional<boost::asio::ip::udp::socket> presaVerso(
    const boost::asio::any_io_executor& esecutore, const boost::asio::ip::udp::endpoint& locale,
    const boost::asio::ip::udp::endpoint& verso);

// Runs on the strand of the raw UDP port. The two permits stay held until the stream
// ends, which a shutdown's cut brings forward.
compito<> inviaFlussoUDP(boost::asio::ip::udp::socket socket, flussoUDP flusso, permesso sessione,
                         permesso esclusivo, resoconto& esiti, const arresto& stop,
                         inoltroUDP inoltro);

}  // namespace zorarezo::server
