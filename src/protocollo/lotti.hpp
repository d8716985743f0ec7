// A burst of datagrams handed to the system in groups, one call per group where the
// system allows it. Pure: the system calls, the clock and the datagrams' contents are the
// caller's, so every way a call can stop short is reproducible without a socket.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace protocollo {

// Datagrams handed over in one call at most: a tick at 10 Gbit/s (892 of them) leaves in
// four calls, and a group of buffers stays a few hundred kilobytes.
inline constexpr std::size_t LottoMassimo = 256;

// Why a call took fewer datagrams than it was offered.
enum class Intoppo {
    Nessuno,
    Interrotto,  // a signal came first: the call is simply made again
    Rifiutato,   // the system has no batched call, or refuses this one: one at a time
    Pieno,       // the send buffer is full, or the system is out of buffers
    Guasto,      // anything else: the socket is of no more use
};

// What one call did: the first `Presi` datagrams offered were taken by the kernel.
struct Presa {
    std::size_t Presi = 0;
    Intoppo Motivo = Intoppo::Nessuno;
    int Codice = 0;  // the system's error code, when there was one
};

struct EsitoRaffica {
    std::uint64_t Presi = 0;  // a datagram counts once the kernel took it, never before
    Intoppo Motivo = Intoppo::Nessuno;
    int Codice = 0;
};

// Hands `quanti` datagrams to the system. Each group of at most `LottoMassimo` is written
// by `prepara(primo, quanti)` (primo counts from the burst's start) only when it is about to
// leave, so its send times are the moment it left; `continua()` is asked before each group,
// so a burst that meets its end time stops between groups. `manda(dal, quanti, singolo)`
// offers the group's datagrams from `dal` on: all of them in one call, or the first alone
// once batching has been refused; `singolo` remembers that refusal for the caller's next
// bursts. Stops at the first stop that is neither an interruption nor a refusal.
template <class Prepara, class Manda, class Continua>
EsitoRaffica MandaRaffica(std::uint64_t quanti, bool& singolo, Prepara&& prepara, Manda&& manda,
                          Continua&& continua) {
    EsitoRaffica esito;
    while (esito.Presi < quanti && continua()) {
        const auto gruppo =
            static_cast<std::size_t>(std::min<std::uint64_t>(quanti - esito.Presi, LottoMassimo));
        prepara(esito.Presi, gruppo);
        std::size_t fatti = 0;
        while (fatti < gruppo) {
            const Presa p = manda(fatti, singolo ? 1 : gruppo - fatti, singolo);
            const std::size_t presi = std::min(p.Presi, gruppo - fatti);
            fatti += presi;
            esito.Presi += presi;
            if (p.Motivo == Intoppo::Interrotto) {
                continue;
            }
            if (p.Motivo == Intoppo::Rifiutato && !singolo) {
                singolo = true;
                continue;
            }
            if (p.Motivo != Intoppo::Nessuno) {
                esito.Motivo = p.Motivo == Intoppo::Rifiutato ? Intoppo::Guasto : p.Motivo;
                esito.Codice = p.Codice;
                return esito;
            }
            if (presi == 0) {
                // A call that took nothing and said nothing would be made for ever.
                esito.Motivo = Intoppo::Pieno;
                return esito;
            }
        }
    }
    return esito;
}

}  // namespace protocollo
