#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorveglianza/lavori/incidenti.hpp"

namespace zorarezo::sorveglianza {
namespace {

// A sequence of results as letters (b good, x broke a rule, f could not run, s skipped)
// and what each step gave, space-separated: '.' nothing, R retest, A/C a rule incident
// opened/closed, G/g a failure incident opened/closed.
std::string percorri(incidenti& inc, std::string_view sequenza) {
    std::string o;
    for (const char c : sequenza) {
        const esito e = c == 'b'   ? esito::buono
                        : c == 'x' ? esito::infranto
                        : c == 'f' ? esito::fallito
                                   : esito::saltato;
        const auto p = inc.aggiungi(e);
        std::string passo;
        if (p.ritesta) passo += 'R';
        for (const auto& ev : p.eventi) {
            const bool regole = ev.tipo == tipoIncidente::regole;
            passo += ev.c == cambio::apre ? (regole ? 'A' : 'G') : (regole ? 'C' : 'g');
        }
        if (!o.empty()) o += ' ';
        o += passo.empty() ? "." : passo;
    }
    return o;
}

TEST(Incidenti, SequencesOfResults) {
    struct caso {
        const char* nome;
        proporzione regole;
        std::optional<proporzione> guasti;
        std::string_view sequenza;
        std::string atteso;
    };
    const proporzione tre5{3, 5};
    const proporzione due3{2, 3};
    const std::vector<caso> casi = {
        {"M bad ask for a retest, a bad retest opens", tre5, due3, "xxxx", ". . R A"},
        {"a good retest opens nothing", tre5, due3, "xxxb", ". . R ."},
        {"the next bad result asks again", tre5, due3, "xxxbx", ". . R . R"},
        {"M spread over the window still counts", tre5, due3, "xbxbx", ". . . . R"},
        {"bad results sliding out of the window do not", tre5, due3, "xbxbbxb", ". . . . . . ."},
        {"one open per incident, however long it lasts", tre5, due3, "xxxxxxxx", ". . R A . . . ."},
        {"closes after N good in a row", tre5, due3, "xxxxbbbbb", ". . R A . . . . C"},
        {"a bad result restarts the count", tre5, due3, "xxxxbbbbxbbbbb",
         ". . R A . . . . . . . . . C"},
        {"a closed incident needs M fresh bad results", tre5, due3, "xxxxbbbbbx",
         ". . R A . . . . C ."},
        {"failed tests raise their own incident", tre5, due3, "fffbbb", ". R G . . g"},
        {"failed tests are neither good nor bad for the rules", tre5, due3, "xxfx", ". . . R"},
        {"skipped results count for nothing", tre5, due3, "xxsxsx", ". . . R . A"},
        {"no failure incidents unless asked for", tre5, std::nullopt, "ffffff", ". . . . . ."},
        {"1/1: every bad result is an incident after its retest",
         {1, 1},
         std::nullopt,
         "xxbxb",
         "R A C R ."},
        {"a failure incident closes on the first good result",
         tre5,
         {{1, 1}},
         "ffxxxxb",
         "R G g . R A ."},
    };
    for (const auto& c : casi) {
        incidenti inc(c.regole, c.guasti);
        EXPECT_EQ(percorri(inc, c.sequenza), c.atteso) << c.nome;
    }
}

TEST(Incidenti, ReportsWhatIsOpen) {
    incidenti inc({1, 2}, proporzione{1, 1});
    percorri(inc, "xx");
    EXPECT_TRUE(inc.aperto(tipoIncidente::regole));
    EXPECT_FALSE(inc.aperto(tipoIncidente::guasto));
    percorri(inc, "ff");
    EXPECT_TRUE(inc.aperto(tipoIncidente::guasto));
}

// Stored databases, API clients and notification receivers hold these words: they are read
// back as the kind they were written for, and nothing else reads as a kind.
TEST(Incidenti, EachKindHasOneSpellingThatReadsBack) {
    for (const auto& [tipo, testo] :
         {std::pair{tipoIncidente::regole, "regole"}, std::pair{tipoIncidente::guasto, "guasto"}}) {
        EXPECT_EQ(testoIncidente(tipo), testo);
        EXPECT_EQ(incidenteDaTesto(testo), tipo);
    }
    for (const char* estraneo : {"", "Guasto", "regole ", "rule", "failure"}) {
        EXPECT_FALSE(incidenteDaTesto(estraneo)) << estraneo;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
