// The UDP side of the raw channel: echo latency and the fixed-rate test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocollo/protocollo.hpp"
#include "zorarezo/canale/canale_grezzo.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

struct esitoEco {
    std::vector<double> campioni;  // ms, in probe order; unanswered probes leave none
    std::string errore;
};

// Numbered probes one at a time, each waiting up to its own deadline for its own reply.
esitoEco latenzaUDP(const canaleGrezzo& canale, std::int64_t sonde, const impostazioni& imp);

struct esitoUDP {
    double mbit = 0;
    double perdita = 0;  // percent
    double jitter = 0;   // ms
    std::uint64_t disordine = 0;
    std::string errore;  // when present every figure is zero
    // A download that asked for datagrams and got not one: whether the server fell silent
    // or the way back is closed, the loss it shows measured nothing.
    bool nienteArrivato = false;
};

struct figureUDP {
    double mbit = 0;
    double perdita = 0;
    double jitter = 0;
};

// Rate over the configured seconds, loss from expected and received, jitter in ms.
figureUDP componi(std::uint64_t attesi, std::uint64_t ricevuti, std::uint64_t byte,
                  std::int64_t secondi, double jitterNs);

// A batch of received datagrams counted one by one in the order the kernel delivered
// them, each at its own arrival time (`adessoNs` for one the kernel did not stamp):
// datagram i is in the i-th slot of `posto` bytes.
void contaArrivi(protocollo::Ricezione& c, std::span<const std::uint8_t> buffer, std::size_t posto,
                 std::span<const rete::arrivo> arrivi, std::int64_t adessoNs);

esitoUDP misuraUDP(direzione d, const canaleGrezzo& canale, std::int64_t banda,
                   std::int64_t secondi, const impostazioni& imp);

}  // namespace zorarezo
