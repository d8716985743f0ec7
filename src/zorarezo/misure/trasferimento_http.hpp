// Throughput over parallel HTTP streams: downloads of an endless body, chunked uploads of
// one random block sent over and over.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/misure/riscontro.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

esitoTrasferimento misura(const std::string& server, const parametriTest& p, bool insicuro,
                          uscita& out, const impostazioni& imp);

// The body of one upload request: the block's leading bytes, piece after piece, each
// counted when handed over, until the context ends.
struct sorgente {
    const contesto& ctx;
    std::atomic<std::int64_t>& contatore;
    std::span<const std::uint8_t> blocco;

    std::size_t Read(std::span<char> buffer) const;
};

// 1 MiB from the system's secure random source, made on first use and shared read-only.
std::span<const std::uint8_t> blocco();

}  // namespace zorarezo
