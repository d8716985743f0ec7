// The paced UDP download: 1400-byte datagrams numbered from 0, each stamped with its send
// time, spread over ~1 ms ticks at the granted rate for the granted time.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>

#include "server/asincrono.hpp"
#include "server/risorse.hpp"
#include "server/sessioni.hpp"

namespace zorarezo::server {

struct flussoUDP {
    boost::asio::ip::udp::endpoint verso;
    std::uint64_t bitAlSecondo = 0;
    std::chrono::milliseconds durata{0};
};

// Runs on the strand of the UDP socket, which it shares with the receive loop. The two
// permits stay held until the stream ends.
compito<> inviaFlussoUDP(boost::asio::ip::udp::socket& socket, flussoUDP flusso, permesso sessione,
                         permesso esclusivo, const registro& log);

}  // namespace zorarezo::server
