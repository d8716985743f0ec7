// What the server remembers about each UDP sender (address and port): the counts of an
// upload, for the count reply, and its echo probes, for the log. Memory stays bounded: a
// sender idle for `scadenza` is forgotten, and at most `massimo` are kept.
//
// Senders that carried a valid token and senders that did not live in two pools of that
// size each, with at most `perIndirizzo` ports of one address in each. Anyone can forge
// tokenless senders by the thousand; only a host that receives at its address has a
// token for it. So a flood of forged senders fills the tokenless pool and never costs a
// genuine client its count. When a pool is full, its least recently active sender makes
// room once it has been quiet for a few seconds.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocollo/protocollo.hpp"

namespace zorarezo::server {

struct statoMittente {
    using orologio = std::chrono::steady_clock;

    protocollo::Ricezione ricezione;
    orologio::time_point primoSu{};
    orologio::time_point ultimoSu{};
    bool fineRiportata = false;

    std::uint64_t echi = 0;
    std::uint64_t byteEchi = 0;
    orologio::time_point primaEco{};
    orologio::time_point ultimaEco{};

    orologio::time_point ultimaAttivita{};
    std::string gettone;  // the token that admitted it; empty in the tokenless pool

    protocollo::Conto conto() const;
};

class mittenti {
  public:
    using orologio = std::chrono::steady_clock;
    using chiave = boost::asio::ip::udp::endpoint;

    static constexpr std::size_t PerIndirizzo = 32;
    // A full pool takes the place of a sender quiet this long (or `scadenza`, when that is
    // shorter). Longer than our client's pauses: its last end packet comes 2 s after its
    // last upload packet.
    static constexpr std::chrono::milliseconds SfrattoMinimo{5000};
    // Upload packets are counted up to the longest test plus this, from the sender's first
    // upload packet: enough for packets still in flight when the client stops.
    static constexpr std::chrono::milliseconds TolleranzaDurata{500};

    mittenti(std::size_t massimo, std::chrono::milliseconds scadenza,
             std::size_t perIndirizzo = PerIndirizzo,
             std::chrono::milliseconds durataMassima = std::chrono::hours(24));

    // True when the sender is kept as admitted by this very token: the caller may skip
    // checking it again.
    bool provato(const chiave& da, std::string_view gettone) const;

    // `gettone` is a token the caller has found valid for this sender, or empty. Counts
    // one upload packet; `arrivoNs` is the wall clock at arrival in Unix ns. False when
    // the packet goes uncounted: no room for a new sender, or past the duration cap.
    bool su(const chiave& da, const protocollo::Pacchetto& p, std::size_t lunghezza,
            std::int64_t arrivoNs, orologio::time_point adesso, std::string_view gettone = {});

    bool eco(const chiave& da, std::size_t lunghezza, orologio::time_point adesso,
             std::string_view gettone = {});

    struct rispostaFine {
        protocollo::Conto conto;
        std::optional<statoMittente> daRegistrare;  // set on the first end packet only
    };
    // A sender we know nothing about gets an all-zero count: the client then reports its
    // packets as lost instead of failing for want of an answer.
    rispostaFine fine(const chiave& da, orologio::time_point adesso);

    // Forgets idle senders and hands them back, with those that made room for others
    // since the last call, so their tests can be logged.
    std::vector<std::pair<chiave, statoMittente>> scadute(orologio::time_point adesso);

    std::size_t quanti() const { return stati_.size(); }

  private:
    struct vasca {
        std::size_t quanti = 0;
        std::map<boost::asio::ip::address, std::size_t> perIndirizzo;
        std::set<std::pair<orologio::time_point, chiave>> perAttivita;  // oldest first
    };

    using voce = std::map<chiave, statoMittente>::iterator;

    statoMittente* trova(const chiave& da, std::string_view gettone, orologio::time_point adesso);
    vasca& vascaDi(const statoMittente& s) { return s.gettone.empty() ? senza_ : con_; }
    bool faiPosto(vasca& v, const boost::asio::ip::address& indirizzo, orologio::time_point adesso);
    void entra(vasca& v, voce it);
    void esce(vasca& v, voce it);
    void tocca(voce it, orologio::time_point adesso);
    void dimentica(voce it, std::vector<std::pair<chiave, statoMittente>>& via);

    const std::size_t massimo_;
    const std::chrono::milliseconds scadenza_;
    const std::size_t perIndirizzo_;
    const std::chrono::milliseconds durataMassima_;
    std::map<chiave, statoMittente> stati_;
    vasca con_;
    vasca senza_;
    // Senders that made room, kept for their log line until the next sweep.
    std::vector<std::pair<chiave, statoMittente>> sfrattati_;
};

}  // namespace zorarezo::server
