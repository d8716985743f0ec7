/*
 * Parses an address range into a base and a prefix length, then tests clients against a list of
 * such ranges. Base and client are normalized by the same function before they meet. Only ranges
 * of the client's own family are compared, byte by byte.
 */
#include "server/decisioni/reti_ammesse.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "comune/indirizzo.hpp"

namespace zorarezo::server {
namespace {

template <std::size_t N>
bool stessoPrefisso(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                    unsigned prefisso) {
    for (std::size_t i = 0; i < N && prefisso > 0; ++i) {
        const unsigned bit = std::min(prefisso, 8u);
        // The cast keeps the low byte, whose top `bit` bits are set: for a /20 the first two bytes
        // are compared under 0xff and the third, with 4 bits left, under 0xf0.
        const auto maschera = static_cast<unsigned char>(0xff00u >> bit);
        if ((a[i] & maschera) != (b[i] & maschera)) {
            return false;
        }
        prefisso -= bit;
    }
    return true;
}

}  // namespace

std::optional<reteAmmessa> leggiRete(std::string_view testo) {
    const auto barra = testo.find('/');
    boost::system::error_code errore;
    const auto base =
        normalizza(boost::asio::ip::make_address(std::string(testo.substr(0, barra)), errore));
    if (errore) {
        return std::nullopt;
    }
    const unsigned massimo = base.is_v4() ? 32 : 128;
    unsigned prefisso = massimo;
    if (barra != std::string_view::npos) {
        const auto cifre = testo.substr(barra + 1);
        const auto* fine = cifre.data() + cifre.size();
        const auto [p, ec] = std::from_chars(cifre.data(), fine, prefisso);
        // Trailing characters are refused, and so is a length past the family's, such as 33 for
        // IPv4. A length of 0 passes and matches the whole family.
        if (cifre.empty() || ec != std::errc{} || p != fine || prefisso > massimo) {
            return std::nullopt;
        }
    }
    return reteAmmessa{base, prefisso};
}

bool ammesso(const boost::asio::ip::address& a, std::span<const reteAmmessa> reti) {
    if (reti.empty()) {
        return true;
    }
    const auto n = normalizza(a);
    return std::any_of(reti.begin(), reti.end(), [&](const reteAmmessa& r) {
        if (r.base.is_v4() != n.is_v4()) {
            return false;
        }
        return n.is_v4()
                   ? stessoPrefisso(n.to_v4().to_bytes(), r.base.to_v4().to_bytes(), r.prefisso)
                   : stessoPrefisso(n.to_v6().to_bytes(), r.base.to_v6().to_bytes(), r.prefisso);
    });
}

}  // namespace zorarezo::server
