// One direction of a throughput test, whatever channel carries its streams: the streams
// started on threads of their own, the monitor run on the caller's, and the streams joined
// before the total is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/misure/riscontro.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

// When the server broke a stream off: a failed connect, or a connection reset or closed by
// the peer, before the deadline, and nothing that worked after it. Empty for a stream that
// lasted.
using rotturaFlusso = std::optional<orologio::time_point>;

// One stream until the context ends: it adds every byte it moves to the counter and, in an
// upload, tells the progress what it handed to its connection.
using corpoFlusso =
    std::function<rotturaFlusso(const contesto&, std::atomic<std::int64_t>&, avanzamentoInvio&)>;

// A direction is broken off, not measured, when every stream that started was broken off:
// the seconds from `inizio` to the last of those moments. A stream that lasted, or no
// stream at all, leaves it measured.
std::optional<double> interruzione(std::span<const rotturaFlusso> rotture,
                                   orologio::time_point inizio);

// Runs p.flussi streams for p.secondi. An upload's rate counts what the server
// acknowledged (the progress), its byte total what was sent; a download's both count what
// arrived. A stream whose thread cannot start is a stream that failed, but not one the
// server broke off.
esitoTrasferimento eseguiFlussi(const parametriTest& p, const corpoFlusso& flusso, uscita& out,
                                const impostazioni& imp);

}  // namespace zorarezo
