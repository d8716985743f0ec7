// Client addresses as the limits and the logs see them: an IPv4 client reaching a
// dual-stack socket arrives as ::ffff:a.b.c.d and must count as the same client as over
// a plain IPv4 socket.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace zorarezo::server {

inline boost::asio::ip::address normalizza(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

inline std::string testoIndirizzo(const boost::asio::ip::address& a) {
    return normalizza(a).to_string();
}

}  // namespace zorarezo::server
