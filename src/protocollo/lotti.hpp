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

// Datagrams a segmented send carries at most: their payloads together stay under the 64 KiB
// a single UDP send may hold.
inline constexpr std::size_t SegmentiMassimi = 44;

// How a group leaves, from the cheapest for the system to the plainest. A refusal moves a
// sender one step down, for good: one large send the kernel cuts into datagrams (UDP
// segmentation offload), one call for many datagrams, one call per datagram.
enum class Modo { Segmenti, Lotto, Singolo };

// Why a call took fewer datagrams than it was offered.
enum class Intoppo {
    Nessuno,
    Interrotto,  // a signal came first: the call is simply made again
    Rifiutato,   // the system lacks or refuses the way asked for: the next one down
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
// so a burst that meets its end time stops between groups. `manda(dal, quanti, modo)`
// offers the group's datagrams from `dal` on in the given way (the first alone when
// Singolo); `modo` keeps each refusal's step down for the caller's next bursts. Stops at
// the first stop that is neither an interruption nor a refusal.
template <class Prepara, class Manda, class Continua>
EsitoRaffica MandaRaffica(std::uint64_t quanti, Modo& modo, Prepara&& prepara, Manda&& manda,
                          Continua&& continua) {
    EsitoRaffica esito;
    while (esito.Presi < quanti && continua()) {
        const auto gruppo =
            static_cast<std::size_t>(std::min<std::uint64_t>(quanti - esito.Presi, LottoMassimo));
        prepara(esito.Presi, gruppo);
        std::size_t fatti = 0;
        while (fatti < gruppo) {
            const Presa p = manda(fatti, modo == Modo::Singolo ? 1 : gruppo - fatti, modo);
            const std::size_t presi = std::min(p.Presi, gruppo - fatti);
            fatti += presi;
            esito.Presi += presi;
            if (p.Motivo == Intoppo::Interrotto) {
                continue;
            }
            if (p.Motivo == Intoppo::Rifiutato && modo != Modo::Singolo) {
                modo = modo == Modo::Segmenti ? Modo::Lotto : Modo::Singolo;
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
