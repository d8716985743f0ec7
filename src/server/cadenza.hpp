// Pacing of the UDP download: how many datagrams are due after a given time at a given
// rate. The sender tops up to this figure on every tick, so the stream is spread evenly
// and never gets ahead of the rate, however late a tick comes.
#pragma once

#include <chrono>
#include <cstdint>

#include "protocollo/protocollo.hpp"

namespace zorarezo::server {

inline constexpr std::uint64_t BitPerDatagramma = protocollo::LunghezzaDatagramma * 8;

inline std::uint64_t pacchettiDovuti(std::uint64_t bitAlSecondo,
                                     std::chrono::nanoseconds trascorso) {
    if (trascorso.count() <= 0) {
        return 0;
    }
    // In floating point: rate × time overflows 64 bits long before either is absurd.
    const double secondi = std::chrono::duration<double>(trascorso).count();
    return static_cast<std::uint64_t>(static_cast<double>(bitAlSecondo) * secondi /
                                      static_cast<double>(BitPerDatagramma));
}

}  // namespace zorarezo::server
