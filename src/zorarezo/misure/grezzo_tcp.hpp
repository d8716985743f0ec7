// Throughput over parallel raw TCP streams to the server's raw port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "protocollo/protocollo.hpp"
#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/misure/flussi.hpp"
#include "zorarezo/misure/riscontro.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

esitoTrasferimento misuraTCP(const std::string& indirizzo, const parametriTest& p, uscita& out,
                             const impostazioni& imp);

// One stream: header, then reads or writes until the context ends; an upload stream then
// takes the server's count of what it received on this connection. The buffer is the
// payload of an upload (all zeros), which streams may share, or where a download is read
// and dropped, which is the stream's own. The counter holds the bytes moved (an upload's
// as handed to the socket); an upload's progress as acknowledged goes to `avanzamento`,
// when given. Returns when the server broke the stream off, if it did.
rotturaFlusso flussoTCP(const contesto& ctx, const std::string& indirizzo, protocollo::Direzione d,
                        std::chrono::nanoseconds durata, std::atomic<std::int64_t>& contatore,
                        std::span<std::uint8_t> buffer, const impostazioni& imp,
                        avanzamentoInvio* avanzamento = nullptr);

}  // namespace zorarezo
