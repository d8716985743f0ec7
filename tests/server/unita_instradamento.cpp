/*
 * Checks two decisions that need no socket: which route a method and target lead to, and whether a
 * request for info may be given a token. Both are driven by tables, with the input that failed
 * printed beside the mismatch. The token table judges each request twice, once with no configured
 * names and once with two, and the header names that mark a browser are checked after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/decisioni/gettone_ammesso.hpp"
#include "server/decisioni/instradamento.hpp"

namespace {

using namespace zorarezo::server;
using boost::beast::http::verb;

TEST(Instradamento, TargetsAndMethods) {
    struct caso {
        verb metodo;
        std::string_view bersaglio;
        rotta attesa;
    };
    // The path is judged before the method: an unknown path gives 404, a known one with the wrong
    // method 405. One extra leading slash is accepted and two are not. For down, a missing bytes
    // parameter means 0, but an empty, signed or half-numeric one gives 400. Too large a number is
    // cut to ByteMassimiGiu instead of refused, whether it fits 64 bits, as 2000000000000 does, or
    // not, as the 23-digit one.
    const std::vector<caso> casi = {
        {verb::get, "/retemetro/info", rotte::info{}},
        {verb::get, "/retemetro/info?x=1", rotte::info{}},
        {verb::get, "//retemetro/info", rotte::info{}},  // a server address ending in a slash
        {verb::get, "//retemetro/down?bytes=5", rotte::giu{5}},
        {verb::post, "//retemetro/up", rotte::su{}},
        {verb::get, "///retemetro/info", rotte::rifiuto{404}},
        {verb::get, "/retemetro/ping", rotte::ping{}},
        {verb::get, "/retemetro/health", rotte::salute{}},
        {verb::post, "/retemetro/health", rotte::rifiuto{405}},
        {verb::get, "/retemetro/servers", rotte::flotta{}},
        {verb::post, "/retemetro/servers", rotte::rifiuto{405}},
        {verb::post, "/retemetro/up", rotte::su{}},
        {verb::get, "/retemetro/down?bytes=0", rotte::giu{0}},
        {verb::get, "/retemetro/down", rotte::giu{0}},
        {verb::get, "/retemetro/down?a=1&bytes=1000&b", rotte::giu{1000}},
        {verb::get, "/retemetro/down?bytes=99999999999999999999999", rotte::giu{ByteMassimiGiu}},
        {verb::get, "/retemetro/down?bytes=2000000000000", rotte::giu{ByteMassimiGiu}},
        {verb::get, "/retemetro/down?bytes=", rotte::rifiuto{400}},
        {verb::get, "/retemetro/down?bytes=+5", rotte::rifiuto{400}},
        {verb::get, "/retemetro/down?bytes=5x", rotte::rifiuto{400}},
        {verb::post, "/retemetro/down?bytes=5", rotte::rifiuto{405}},
        {verb::get, "/retemetro/up", rotte::rifiuto{405}},
        {verb::delete_, "/retemetro/info", rotte::rifiuto{405}},
        {verb::get, "/retemetro/info/", rotte::rifiuto{404}},
        {verb::get, "/retemetro", rotte::rifiuto{404}},
        {verb::get, "", rotte::rifiuto{404}},
        {verb::get, "http://host/retemetro/info", rotte::rifiuto{404}},
        // The browser page: whether an asset exists is decided by the page, not here.
        {verb::get, "/", rotte::web{"/"}},
        {verb::get, "/?x=1", rotte::web{"/"}},
        {verb::get, "/web/app.js", rotte::web{"/web/app.js"}},
        {verb::get, "/web/nothing-here?v=2", rotte::web{"/web/nothing-here"}},
        {verb::get, "/web/", rotte::rifiuto{404}},
        {verb::get, "/web", rotte::rifiuto{404}},
        {verb::get, "/webx", rotte::rifiuto{404}},
        {verb::post, "/", rotte::rifiuto{405}},
        {verb::head, "/web/app.js", rotte::rifiuto{405}},
    };
    for (const auto& c : casi) {
        // The comparison covers the value inside the route as well as its kind, so giu{5} and
        // giu{0} differ, and so do the 404 and 405 refusals.
        EXPECT_EQ(instrada(c.metodo, c.bersaglio), c.attesa) << c.bersaglio;
    }
}

}  // namespace

namespace {

using zorarezo::server::gettoneAmmesso;
using zorarezo::server::intestazioneBrowser;
using zorarezo::server::richiestaInfo;

TEST(GettoneAmmesso, NoTokenForABrowserOrAForeignName) {
    const std::vector<std::string> nessuno;
    const std::vector<std::string> nostri = {"speed.example.org", "Milano-1.example.NET"};
    // One request with two expected answers: senzaNomi when no names are configured, conNomi when
    // the list in nostri applies.
    struct caso {
        richiestaInfo richiesta;
        bool senzaNomi;
        bool conNomi;
    };
    // With names configured, the host must match one whole, ignoring case on both sides, a port
    // and a final dot; "speed.example.org.evil.example" only begins like one and fails. An address
    // literal passes without being listed, but an IPv6 one needs both brackets. With no names, any
    // host passes, even an empty one. The last two rows set the first field, and then no host
    // helps.
    const std::vector<caso> casi = {
        {{false, "evil.example"}, true, false},
        {{false, ""}, true, false},
        {{false, "speed.example.org"}, true, true},
        {{false, "SPEED.example.org:8080"}, true, true},
        {{false, "speed.example.org.:443"}, true, true},
        {{false, "milano-1.example.net"}, true, true},
        {{false, "speed.example.org.evil.example"}, true, false},
        {{false, "203.0.113.7:8080"}, true, true},
        {{false, "[2001:db8::1]:8080"}, true, true},
        {{false, "[2001:db8::1"}, true, false},
        {{false, "::1"}, true, false},  // an IPv6 literal without brackets is no Host
        {{true, "speed.example.org"}, false, false},
        {{true, "127.0.0.1:8080"}, false, false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(gettoneAmmesso(c.richiesta, nessuno), c.senzaNomi) << c.richiesta.ospite;
        EXPECT_EQ(gettoneAmmesso(c.richiesta, nostri), c.conNomi) << c.richiesta.ospite;
    }
    // Header names are case-insensitive in HTTP, so each spelling must be recognised.
    for (const char* nome : {"Origin", "origin", "Sec-Fetch-Mode", "sec-fetch-site",
                             "SEC-FETCH-DEST", "Sec-Fetch-User"}) {
        EXPECT_TRUE(intestazioneBrowser(nome)) << nome;
    }
    // Origin has to match whole, so "Originator" is not taken for it, and "Sec-Fetch" without a
    // further part does not count either.
    for (const char* nome : {"Host", "User-Agent", "Sec-Fetch", "Originator", "Referer", ""}) {
        EXPECT_FALSE(intestazioneBrowser(nome)) << nome;
    }
}

}  // namespace
