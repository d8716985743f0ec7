// Which client addresses a listener answers: the metrics endpoint may be limited to the
// scraper's network. Pure, so every address form can be tried in a unit test.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace zorarezo::server {

struct reteAmmessa {
    boost::asio::ip::address base;  // IPv4 stays IPv4: a mapped client is compared as such
    unsigned prefisso = 0;
};

// "10.0.0.0/8", "2001:db8::/32" or a single address (its full length); nullopt otherwise.
std::optional<reteAmmessa> leggiRete(std::string_view testo);

// With `reti` empty every address is admitted.
bool ammesso(const boost::asio::ip::address& a, std::span<const reteAmmessa> reti);

}  // namespace zorarezo::server
