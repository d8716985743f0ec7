#include <gtest/gtest.h>

#include "server/instradamento.hpp"

namespace {

using namespace zorarezo::server;
using boost::beast::http::verb;

TEST(Instradamento, TargetsAndMethods) {
    struct caso {
        verb metodo;
        std::string_view bersaglio;
        rotta attesa;
    };
    const std::vector<caso> casi = {
        {verb::get, "/retemetro/info", rotte::info{}},
        {verb::get, "/retemetro/info?x=1", rotte::info{}},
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
        EXPECT_EQ(instrada(c.metodo, c.bersaglio), c.attesa) << c.bersaglio;
    }
}

}  // namespace
