// What the server remembers about each UDP sender (address and port): the counts of an
// upload, for the count reply, and its echo probes, for the log. Memory stays bounded: a
// sender idle for `scadenza` is forgotten, and at most `massimo` are kept.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "protocollo/protocollo.hpp"

namespace zorarezo::server {

struct statoMittente {
    using orologio = std::chrono::steady_clock;

    std::uint64_t ricevuti = 0;
    std::uint64_t massima = 0;  // highest Sequenza seen
    std::uint64_t disordine = 0;
    std::uint64_t byte = 0;
    double jitter = 0;
    std::int64_t transitoPrecedente = 0;
    orologio::time_point primoSu{};
    orologio::time_point ultimoSu{};
    bool fineRiportata = false;

    std::uint64_t echi = 0;
    std::uint64_t byteEchi = 0;
    orologio::time_point primaEco{};
    orologio::time_point ultimaEco{};

    orologio::time_point ultimaAttivita{};

    protocollo::Conto conto() const;
};

class mittenti {
  public:
    using orologio = std::chrono::steady_clock;
    using chiave = boost::asio::ip::udp::endpoint;

    mittenti(std::size_t massimo, std::chrono::milliseconds scadenza)
        : massimo_(massimo), scadenza_(scadenza) {}

    // Counts one upload packet; `arrivoNs` is the wall clock at arrival in Unix ns. False
    // when the table is full and the sender is new: that packet goes uncounted.
    bool su(const chiave& da, const protocollo::Pacchetto& p, std::size_t lunghezza,
            std::int64_t arrivoNs, orologio::time_point adesso);

    bool eco(const chiave& da, std::size_t lunghezza, orologio::time_point adesso);

    struct rispostaFine {
        protocollo::Conto conto;
        std::optional<statoMittente> daRegistrare;  // set on the first end packet only
    };
    // A sender we know nothing about gets an all-zero count: the client then reports its
    // packets as lost instead of failing for want of an answer.
    rispostaFine fine(const chiave& da, orologio::time_point adesso);

    // Forgets idle senders and hands them back, so their tests can be logged.
    std::vector<std::pair<chiave, statoMittente>> scadute(orologio::time_point adesso);

    std::size_t quanti() const { return stati_.size(); }

  private:
    statoMittente* trova(const chiave& da, orologio::time_point adesso);

    const std::size_t massimo_;
    const std::chrono::milliseconds scadenza_;
    std::map<chiave, statoMittente> stati_;
};

}  // namespace zorarezo::server
