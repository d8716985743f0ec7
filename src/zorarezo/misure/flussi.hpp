// One direction of a throughput test, whatever channel carries its streams: the streams
// started on threads of their own, the monitor run on the caller's, and the streams joined
// before the total is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/misure/riscontro.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

// One stream until the context ends: it adds every byte it moves to the counter and, in an
// upload, tells the progress what it handed to its connection.
using corpoFlusso =
    std::function<void(const contesto&, std::atomic<std::int64_t>&, avanzamentoInvio&)>;

// Runs p.flussi streams for p.secondi. An upload's rate counts what the server
// acknowledged (the progress), its byte total what was sent; a download's both count what
// arrived. A stream whose thread cannot start is a stream that failed.
esitoTrasferimento eseguiFlussi(const parametriTest& p, const corpoFlusso& flusso, uscita& out,
                                const impostazioni& imp);

}  // namespace zorarezo
