/*
 * Turns a method and a target into one route: the path is matched exactly, then the method is
 * checked. An unknown path gives 404, a known one with the wrong method 405, and an unreadable
 * byte count 400. A web route holds a view into the target, so the target's text must outlive it.
 */
#include "server/decisioni/instradamento.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zorarezo::server {
namespace {

using boost::beast::http::verb;

// The value of `bytes` in a query: absent means 0; anything but plain decimal digits is
// refused rather than guessed at.
std::optional<std::uint64_t> byteChiesti(std::string_view query) {
    // The first "bytes=" pair decides and later ones are not read: "x=1&bytes=500&bytes=9" gives
    // 500.
    while (!query.empty()) {
        const auto e = query.find('&');
        const std::string_view coppia = query.substr(0, e);
        query = e == std::string_view::npos ? std::string_view{} : query.substr(e + 1);
        if (!coppia.starts_with("bytes=")) {
            continue;
        }
        const std::string_view valore = coppia.substr(6);
        std::uint64_t n = 0;
        const auto [p, ec] = std::from_chars(valore.data(), valore.data() + valore.size(), n);
        // This test comes before the overflow one because from_chars moves past all the digits
        // even when the number is too large: a huge count of pure digits is clamped to the
        // maximum, while the same digits followed by "x" are refused.
        if (valore.empty() || p != valore.data() + valore.size()) {
            return std::nullopt;
        }
        if (ec == std::errc::result_out_of_range) {
            return ByteMassimiGiu;
        }
        if (ec != std::errc{}) {
            return std::nullopt;
        }
        return std::min(n, ByteMassimiGiu);
    }
    return 0;
}

}  // namespace

rotta instrada(verb metodo, std::string_view bersaglio) {
    const auto domanda = bersaglio.find('?');
    std::string_view percorso = bersaglio.substr(0, domanda);
    // A server address copied with its trailing slash, followed by our paths.
    if (percorso.starts_with("//")) {
        // Just one slash is dropped: "//retemetro/ping" matches, "///retemetro/ping" ends in 404.
        percorso.remove_prefix(1);
    }
    const std::string_view query =
        domanda == std::string_view::npos ? std::string_view{} : bersaglio.substr(domanda + 1);

    const auto solo = [metodo](verb atteso, rotta r) -> rotta {
        return metodo == atteso ? r : rotta{rotte::rifiuto{405}};
    };
    if (percorso == "/retemetro/info") {
        return solo(verb::get, rotte::info{});
    }
    if (percorso == "/retemetro/ping") {
        return solo(verb::get, rotte::ping{});
    }
    if (percorso == "/retemetro/health") {
        return solo(verb::get, rotte::salute{});
    }
    if (percorso == "/retemetro/servers") {
        return solo(verb::get, rotte::flotta{});
    }
    if (percorso == "/retemetro/up") {
        return solo(verb::post, rotte::su{});
    }
    if (percorso == "/retemetro/down") {
        const auto n = byteChiesti(query);
        // The count is checked before the method, so a POST with a bad count gets 400, not 405.
        if (!n) {
            return rotte::rifiuto{400};
        }
        return solo(verb::get, rotte::giu{*n});
    }
    // The size test leaves out a bare "/web/", which names no asset and falls to 404.
    if (percorso == "/" || (percorso.starts_with("/web/") && percorso.size() > 5)) {
        return solo(verb::get, rotte::web{percorso});
    }
    return rotte::rifiuto{404};
}

}  // namespace zorarezo::server
