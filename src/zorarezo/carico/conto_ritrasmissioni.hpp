// Which HTTP probe's exchange needed a resend. libcurl hands the probes whatever idle
// connection it has, so the counts are kept per connection rather than per probe: what each
// open connection had resent when its last probe was accounted, and for one that libcurl has
// closed, what it had resent since then, kept under its local port until that probe is read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "zorarezo/canale/rete.hpp"

namespace zorarezo {

// The connection's resend counter before a probe's exchange and after it; either is
// nullopt when the system does not tell or the connection is not known.
struct contatoriSonda {
    std::optional<std::uint32_t> prima;
    std::optional<std::uint32_t> dopo;
};

class contoRitrasmissioni {
  public:
    using lettore = std::function<std::optional<std::uint32_t>(rete::maniglia)>;
    using lettorePorta = std::function<std::optional<std::uint16_t>(rete::maniglia)>;

    // The readers are the system's; tests give their own counters.
    contoRitrasmissioni();
    contoRitrasmissioni(lettore leggi, lettorePorta porta);

    // A socket libcurl has just made: nothing resent yet.
    void aperta(rete::maniglia m);
    // A socket libcurl is about to close: its last count, for the probe that ended on it.
    void chiusa(rete::maniglia m);
    // The probe that just ended, on the connection `m` when it is still open, else on the
    // closed one that had local port `porta`. The next probe on the same connection counts
    // from here.
    contatoriSonda sonda(rete::maniglia m, long porta);
    // Closed connections no probe claimed (a probe abandoned at a stop): nothing will.
    void dimenticaChiuse();

  private:
    lettore leggi_;
    lettorePorta porta_;
    std::unordered_map<rete::maniglia, std::uint32_t> aperte_;
    std::unordered_map<long, contatoriSonda> chiuse_;
};

}  // namespace zorarezo
