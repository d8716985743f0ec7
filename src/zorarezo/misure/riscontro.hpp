// Upload progress counted by what the peer has acknowledged, not by what was handed to the
// socket: bytes waiting in the send buffer or in a queue along the path have not been
// delivered, and on a line with a deep queue they are seconds' worth. The streams of one
// upload direction report their connections here; the monitor reads the sum.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zorarezo/canale/rete.hpp"

namespace zorarezo {

// One connection's progress. `base` is everything written to the connection before the
// body (a stream header, HTTP request headers, a TLS handshake): acknowledgements of those
// bytes are not upload.
class riscontro {
  public:
    explicit riscontro(std::int64_t base = 0) : base_(base) {}

    // Takes a reading of the acknowledged count (nullopt where the system gives none) and
    // the body bytes handed over so far; returns the progress. It never goes down, and
    // never above what was handed over: TLS records and chunk framing are acknowledged too.
    // Without a reading, what was handed over is the progress.
    std::int64_t aggiorna(std::optional<std::int64_t> riscontrati, std::int64_t consegnati);
    std::int64_t contati() const { return contati_; }

  private:
    std::int64_t base_;
    std::int64_t contati_ = 0;
};

// The upload streams of one direction and the monitor that reads their progress. A stream
// attaches each connection as its body starts and detaches it before the socket is closed,
// so the monitor never asks a closed (or reused) descriptor.
class avanzamentoInvio {
  public:
    using flusso = std::size_t;

    flusso nuovoFlusso();
    // From here on the stream's bytes go over this connection: what was written to it so
    // far is its base. rete::nessuna for a connection whose socket is unknown: its bytes
    // count as handed over.
    void collega(flusso f, rete::maniglia m);
    // Body bytes handed to the connection (or to the library that writes it).
    void consegnati(flusso f, std::int64_t n);
    // Takes a last reading of the connection, if it is the stream's, and forgets it.
    void scollega(flusso f, rete::maniglia m);

    // Reads every attached connection; the sum of the streams' progress.
    std::int64_t totale();

  private:
    struct stato {
        std::int64_t chiusi = 0;  // progress of the stream's earlier connections
        bool collegato = false;
        rete::maniglia presa = rete::nessuna;
        riscontro corrente;
        std::int64_t consegnati = 0;  // on the current connection

        std::int64_t leggi();
    };

    std::mutex m_;
    std::vector<std::unique_ptr<stato>> flussi_;
};

}  // namespace zorarezo
