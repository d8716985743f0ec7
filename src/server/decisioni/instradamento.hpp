// Which exchange a request asks for, decided from its method and target alone. No I/O,
// so every odd target can be tried in a unit test.
#pragma once

// Boost 1.81's string_view header uses std::ostream without including it.
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <variant>

namespace zorarezo::server {

// A download of a given length is clamped here; an endless one (0) ends at the
// maximum test duration instead.
inline constexpr std::uint64_t ByteMassimiGiu = std::uint64_t{1} << 40;

namespace rotte {
struct info {};
struct ping {};
struct giu {
    std::uint64_t byte = 0;  // 0: until the client leaves or time runs out
    friend bool operator==(const giu&, const giu&) = default;
};
struct su {};
struct salute {};
// The fleet list, when the server was given one.
struct flotta {};
inline bool operator==(const flotta&, const flotta&) {
    return true;
}
inline bool operator==(const salute&, const salute&) {
    return true;
}
// The browser page or one of its assets; whether it exists is the page's own business.
struct web {
    std::string_view percorso;  // "/" or "/web/<name>", without the query
    friend bool operator==(const web&, const web&) = default;
};
struct rifiuto {
    unsigned stato = 404;
    friend bool operator==(const rifiuto&, const rifiuto&) = default;
};
inline bool operator==(const info&, const info&) {
    return true;
}
inline bool operator==(const ping&, const ping&) {
    return true;
}
inline bool operator==(const su&, const su&) {
    return true;
}
}  // namespace rotte

using rotta = std::variant<rotte::info, rotte::ping, rotte::giu, rotte::su, rotte::web,
                           rotte::salute, rotte::rifiuto, rotte::flotta>;

rotta instrada(boost::beast::http::verb metodo, std::string_view bersaglio);

}  // namespace zorarezo::server
