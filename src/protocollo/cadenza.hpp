// The pace of the UDP test at a rate asked in bit/s, both ends' rules in one place: the
// client sends whole datagrams on a 1 ms tick, the server tops its download up to the
// datagrams due so far. Both are figures the benchmarks report beside the measured rates.
#pragma once

#include <chrono>
#include <cstdint>

#include "protocollo/protocollo.hpp"

namespace protocollo {

inline constexpr std::uint64_t BitPerDatagramma = LunghezzaDatagramma * 8;
inline constexpr std::chrono::milliseconds TickInvio{1};

// The client's upload: whole datagrams per tick, at least one, so that a rate below one
// datagram a tick still sends.
constexpr std::uint64_t PacchettiPerTick(std::uint64_t bitAlSecondo) {
    const std::uint64_t n = bitAlSecondo / (BitPerDatagramma * 1000);
    return n == 0 ? 1 : n;
}

// What the client's upload offers for a rate asked, in bit/s.
constexpr std::uint64_t BitOffertiSu(std::uint64_t bitAlSecondo) {
    return PacchettiPerTick(bitAlSecondo) * BitPerDatagramma * 1000;
}

// The server's download: how many datagrams are due after `trascorso` at the rate. The
// sender tops up to this figure on every tick, so the stream is spread evenly and never
// gets ahead of the rate, however late a tick comes.
inline std::uint64_t PacchettiDovuti(std::uint64_t bitAlSecondo,
                                     std::chrono::nanoseconds trascorso) {
    if (trascorso.count() <= 0) {
        return 0;
    }
    // In floating point: rate × time overflows 64 bits long before either is absurd.
    const double secondi = std::chrono::duration<double>(trascorso).count();
    return static_cast<std::uint64_t>(static_cast<double>(bitAlSecondo) * secondi /
                                      static_cast<double>(BitPerDatagramma));
}

}  // namespace protocollo
