// Client addresses as the limits and the logs see them: an IPv4 client reaching a
// dual-stack socket arrives as ::ffff:a.b.c.d and must count as the same client as over
// a plain IPv4 socket.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace zorarezo {
inline namespace comune {

inline boost::asio::ip::address normalizza(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// The client an address counts as under the per-address caps: an IPv6 host is given a
// whole prefix (a /64, as a rule) and may use any address in it, so the prefix is the
// client. IPv4 addresses count one by one.
inline boost::asio::ip::address raggruppa(const boost::asio::ip::address& a, unsigned prefisso) {
    const auto n = normalizza(a);
    if (!n.is_v6() || prefisso >= 128) {
        return n;
    }
    auto byte = n.to_v6().to_bytes();
    for (unsigned i = 0; i < byte.size(); ++i) {
        const unsigned tenuti = prefisso > i * 8 ? prefisso - i * 8 : 0;
        if (tenuti < 8) {
            byte[i] &= static_cast<unsigned char>(0xff00u >> tenuti);
        }
    }
    return boost::asio::ip::address_v6(byte);
}

inline std::string testoIndirizzo(const boost::asio::ip::address& a) {
    return normalizza(a).to_string();
}

}  // namespace comune
}  // namespace zorarezo
