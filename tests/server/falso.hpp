// Datagrams with a forged IPv4 source, as an attacker sends them: a raw socket that
// writes its own IP header (IP_HDRINCL). Needs root; loopback only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "rete.hpp"

namespace prova {

// An invalid descriptor without the privilege to open one.
descrittore apriFalsario();

// One UDP datagram from `da`:`portaDa` to 127.0.0.1:`portaVerso`; false when the system
// refused it.
bool inviaFalso(const descrittore& grezzo, const std::string& da, int portaDa, int portaVerso,
                std::span<const std::uint8_t> dati);

}  // namespace prova
