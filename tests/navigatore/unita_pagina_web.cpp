/*
 * Checks the embedded web assets and the web headers by calling the functions directly, with no
 * server running. The first test looks request paths up through risorsaWebPer and compares content
 * types. The second scans the embedded bodies for references and feeds each one back through the
 * same lookup. The third walks the name and value pairs from intestazioniWeb.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "comune/pagina_web.hpp"
#include "server/collegamenti/web_incorporato.hpp"

namespace {

using zorarezo::comune::intestazioniWeb;
using zorarezo::server::fileWebIncorporati;
using zorarezo::server::risorsaWebPer;

TEST(PaginaWeb, OnlyEmbeddedNamesAreServedWithTheirType) {
    struct caso {
        std::string percorso;
        std::string tipo;  // empty: nothing is served
    };
    // Names match exactly once the query is cut off: other case, a percent escape, doubled or
    // trailing slashes and dot segments all miss. The last row spells out length 13 because a
    // plain literal would stop at the NUL after 11 characters and become the valid /web/app.js.
    const std::vector<caso> casi = {
        {"/", "text/html; charset=utf-8"},
        {"/?secondi=3&flussi=4", "text/html; charset=utf-8"},
        {"/web/app.js", "text/javascript; charset=utf-8"},
        {"/web/app.js?v=2", "text/javascript; charset=utf-8"},
        {"/web/stile.css", "text/css; charset=utf-8"},
        {"/web/icona.svg", "image/svg+xml"},
        {"/web/", ""},
        {"/web/nothing.js", ""},
        {"/web/../CMakeLists.txt", ""},
        {"/web/./app.js", ""},
        {"/web//app.js", ""},
        {"/web/app.js/", ""},
        {"/web/APP.JS", ""},
        {"/web/%61pp.js", ""},
        {"/index.html", ""},
        {"/etc/passwd", ""},
        {"", ""},
        {std::string("/web/app.js\0x", 13), ""},
    };
    for (const auto& c : casi) {
        const auto r = risorsaWebPer(c.percorso);
        if (c.tipo.empty()) {
            EXPECT_FALSE(r.has_value()) << c.percorso;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.percorso;
        EXPECT_EQ(r->tipo, c.tipo) << c.percorso;
        EXPECT_FALSE(r->corpo.empty()) << c.percorso;
    }
}

// A name the page or a module asks for that the build did not embed would be a 404 in
// the browser, and a dead page.
TEST(PaginaWeb, EveryAssetThePageAndItsModulesNameIsEmbedded) {
    const std::regex riferimento(
        R"re((?:src|href)="(/web/[^"]+)"|from '\./([^']+)'|import\('/web/([^']+)'\))re");
    std::size_t trovati = 0;
    for (const auto& f : fileWebIncorporati()) {
        const std::string testo(f.corpo);
        for (std::sregex_iterator i(testo.begin(), testo.end(), riferimento), fine; i != fine;
             ++i) {
            // Group 1 already holds the full path, while the two import forms capture only the
            // part after the directory, so from './x.js' becomes /web/x.js.
            const std::string nome = (*i)[1].matched
                                         ? (*i)[1].str()
                                         : "/web/" + ((*i)[2].matched ? (*i)[2] : (*i)[3]).str();
            EXPECT_TRUE(risorsaWebPer(nome).has_value()) << f.nome << " names " << nome;
            ++trovati;
        }
    }
    // Without this, a pattern that matched nothing would let the test pass with no checks made.
    EXPECT_GT(trovati, 0u) << "the page names none of its assets";
}

TEST(PaginaWeb, HeadersForbidInlineScriptAndOtherOrigins) {
    // Stays empty when the header is missing: the required parts below then fail, while the
    // forbidden ones alone would pass.
    std::string politica;
    bool nosniff = false;
    for (const auto& [campo, valore] : intestazioniWeb()) {
        if (campo == "Content-Security-Policy") politica = valore;
        if (campo == "X-Content-Type-Options") nosniff = valore == "nosniff";
    }
    EXPECT_TRUE(nosniff);
    for (const char* parte : {"default-src 'self'", "script-src 'self'", "connect-src 'self'",
                              "frame-ancestors 'none'", "base-uri 'none'"}) {
        EXPECT_NE(politica.find(parte), std::string::npos) << parte << " in " << politica;
    }
    for (const char* vietato : {"unsafe-inline", "unsafe-eval", "*", "http:", "https:"}) {
        EXPECT_EQ(politica.find(vietato), std::string::npos) << vietato << " in " << politica;
    }
}

}  // namespace
