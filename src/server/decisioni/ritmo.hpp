// Whether a transfer still earns its place: one that moves nothing for the idle limit, or
// less than the floor rate over a window, is holding a place without testing anything.
// Pure: the caller brings the clock and the bytes moved so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "server/decisioni/esiti.hpp"

namespace zorarezo::server {

struct regoleRitmo {
    std::uint64_t bitMinimi = 0;  // per second; 0: no floor
    std::chrono::milliseconds finestra{0};
    std::chrono::milliseconds inerzia{0};  // no byte for this long; 0: no limit
};

enum class verdettoRitmo { bene, fermo, lento };

// How a transfer cut short ended: for its pace, or, with no verdict, by its peer.
inline fineProva fineTaglio(const std::optional<verdettoRitmo>& v) {
    if (!v) {
        return fineProva::cliente;
    }
    return *v == verdettoRitmo::lento ? fineProva::lenta : fineProva::inattiva;
}

class ritmo {
  public:
    using orologio = std::chrono::steady_clock;

    ritmo(const regoleRitmo& regole, orologio::time_point inizio, std::uint64_t mossi);

    // `mossi` is a running total of the bytes the transfer moved, in either direction.
    verdettoRitmo osserva(orologio::time_point ora, std::uint64_t mossi);

  private:
    regoleRitmo regole_;
    orologio::time_point inizioFinestra_;
    std::uint64_t mossiAllInizio_;
    orologio::time_point ultimoMovimento_;
    std::uint64_t ultimi_;
};

}  // namespace zorarezo::server
