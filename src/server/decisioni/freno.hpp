// Per-address budget for the replies the UDP port sends unasked for a stream: echoes and
// count replies. Each is no larger than its request, so an attacker forging a victim's
// address gains no amplification; this bound also caps what the victim receives. A token
// bucket per address, in a table of bounded size.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <map>

namespace zorarezo::server {

class freno {
  public:
    using orologio = std::chrono::steady_clock;

    // `alSecondo` replies a second after a burst of `raffica`; at most `indirizzi`
    // addresses are tracked at once.
    freno(double alSecondo, double raffica, std::size_t indirizzi)
        : alSecondo_(alSecondo), raffica_(raffica), indirizzi_(indirizzi) {}

    // Takes one reply from the address's budget; false when none is left, or when the
    // table is full of addresses still spending theirs (it fails closed).
    bool concedi(const boost::asio::ip::address& verso, orologio::time_point adesso);

    std::size_t quanti() const { return secchi_.size(); }

  private:
    struct secchio {
        double gettoni;
        orologio::time_point ultimo;
    };
    double riempito(const secchio& s, orologio::time_point adesso) const;
    void sfoltisci(orologio::time_point adesso);

    const double alSecondo_;
    const double raffica_;
    const std::size_t indirizzi_;
    orologio::time_point ultimaPulizia_{};
    std::map<boost::asio::ip::address, secchio> secchi_;
};

}  // namespace zorarezo::server
