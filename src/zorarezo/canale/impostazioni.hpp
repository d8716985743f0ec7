// Time limits and sizes of a run. The program always uses these defaults; tests shrink
// them so that a rule about one second does not take one second to check.
#pragma once

#include <chrono>
#include <cstddef>

#include "zorarezo/canale/accesso.hpp"

namespace zorarezo {

using namespace std::chrono_literals;

struct impostazioni {
    // HTTP channel
    std::chrono::milliseconds connessioneHTTP = 10s;  // resolution, TCP connect and TLS
    std::chrono::milliseconds limiteInfo = 10s;
    std::chrono::milliseconds limitePing = 5s;
    std::size_t massimoInfo = 1 << 20;  // a body of server information is never larger
    int tentativiPing = 20;

    // raw channel
    std::chrono::milliseconds limiteRaggiungibile = 2s;
    std::chrono::milliseconds connessioneGrezza = 10s;
    std::chrono::milliseconds attesaEco = 1s;
    std::chrono::milliseconds pausaEco = 20ms;
    std::chrono::milliseconds attesaConto = 5s;
    // How long past the test's end a read or write in progress may still wait for a
    // peer that has stopped without closing.
    std::chrono::milliseconds graziaFlusso = 3s;
    std::size_t bufferTrasferimento = 1 << 20;

    // monitor
    std::chrono::milliseconds tick = 250ms;

    // latency under load
    std::chrono::milliseconds periodoSonda = 20ms;           // echo probes, kept-alive pings
    std::chrono::milliseconds periodoSondaEstranea = 100ms;  // probes on a new connection
    std::chrono::milliseconds attesaSonda = 1s;              // after this a probe is lost
    // Far below the 1400 bytes of the idle probes: fifty a second must not cost the line
    // what it is measuring. Room for the packet and the longest token.
    std::size_t lunghezzaSonda = 128;

    // choosing a server of a fleet
    std::chrono::milliseconds sondaggioFlotta = 2s;  // every probe of the list, together
    int pingFlotta = 3;                              // timed pings per server
    std::size_t sondeInsieme = 16;                   // servers probed at once
    // Servers asked in turn when the nearest refuses the test: each may take the
    // information's whole limit twice (its information, a download's first byte), so a
    // fleet refusing everything cannot hold a run long.
    std::size_t ripieghiFlotta = 3;

    // From the command line, not a default: how the run reaches its server.
    accesso via;
};

}  // namespace zorarezo
