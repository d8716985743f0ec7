/*
 * Turns a filled result into named figures and judges alarm rules against them. The column table
 * ties both sides together: its keys must appear in the client's JSON, and a rule names one of
 * them. A rule is parsed from text, then evaluated on the figures of one result, where a missing
 * figure is a normal case. The tests share one builder of a full record and take parts away to see
 * the effect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sorveglianza/lavori/figure.hpp"
#include "sorveglianza/lavori/regola.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
namespace {

// A record in which every optional key is present.
risultato pieno() {
    risultato r;
    r.Nodo = "n";
    r.Download = 180.5;
    r.Upload = 40;
    r.LatenzaMin = 9;
    r.LatenzaMed = 12.5;
    r.LatenzaP95 = 20;
    r.Jitter = 1;
    r.Flussi = 4;
    r.Durata = 10;
    r.ByteGiu = 225'000'000;
    r.ByteSu = 50'000'000;
    r.TuoIP = "127.0.0.1";
    r.Modo = "udp";
    // The losses must not be zero here: a zero loss counts as left out, as
    // KeysTheRecordLeavesOutAreAbsent shows.
    r.PerditaGiu = 1.5;
    r.PerditaSu = 0.2;
    r.JitterUDP = 0.7;
    r.Quando = "17.12.2026 10:00";
    r.Avvertenza = "nota";
    figureCarico f;
    f.inviate = 100;
    f.perse = 2;
    f.risposte = true;
    f.mediana = 80;
    f.p90 = 120;
    f.p99 = 150;
    f.rpm = 700;
    f.v = voto::C;
    f.ritrasmesse = 1;
    // Both directions share these numbers, so the lost probes add up to 2 + 2 = 4.
    r.CaricoGiu = f;
    r.CaricoSu = f;
    r.ServerScelto = "https://s";
    r.ServerSondati = 2;
    return r;
}

// Every column takes its value from the record under the key the client writes, and the
// resent probes, which are among the lost already, are no column.
TEST(Figure, EveryColumnIsAKeyTheClientWrites) {
    // The result can be empty, so it is asserted before being dereferenced.
    const auto riga = jsonRisultato(pieno());
    ASSERT_TRUE(riga);
    const auto letto = nlohmann::json::parse(*riga);
    for (const auto& c : colonne()) {
        EXPECT_TRUE(letto.contains(std::string(c.chiave))) << c.chiave;
    }
    // A full record must yield as many figures as there are columns, so none is dropped on the
    // way.
    EXPECT_EQ(figureDi(pieno()).size(), colonne().size());
    EXPECT_TRUE(letto.contains("sonde_ritrasmesse_download"));
    EXPECT_EQ(cercaColonna("sonde_ritrasmesse_download"), nullptr);
    EXPECT_EQ(numeroDi(figureDi(pieno()), "server_sondati"), 2);
}

TEST(Figure, KeysTheRecordLeavesOutAreAbsent) {
    risultato r = pieno();
    r.PerditaGiu = 0;
    r.CaricoGiu.reset();
    const auto f = figureDi(r);
    EXPECT_FALSE(numeroDi(f, "perdita_download_pct"));
    EXPECT_FALSE(numeroDi(f, "latenza_carico_download_ms"));
    EXPECT_EQ(numeroDi(f, "latenza_carico_upload_ms"), 80);
    EXPECT_EQ(numeroDi(f, "rpm_upload"), 700);
    // A download that is not a number empties the whole set, not just its own figure.
    r.Download = std::nan("");
    EXPECT_TRUE(figureDi(r).empty());
}

TEST(Regole, ParseAndJudge) {
    const auto figure = figureDi(pieno());
    struct caso {
        std::string_view testo;
        // A rule states the alarm condition, so it is broken when its comparison holds: 180.5 <
        // 200 is true, while 180.5 < 180.5 is not.
        bool infranta;
    };
    const std::vector<caso> casi = {
        {"download_mbit<200", true},
        {"download_mbit < 180.5", false},
        {"download_mbit<=180.5", true},
        {"latenza_media_ms>30", false},
        {"latenza_carico_download_ms>30", true},
        {"perdita_download_pct>1", true},
        {"perdita_upload_pct>=0.2", true},
        {"rpm_download<1e3", true},
        {"sonde_perse>4", false},  // both directions together
    };
    for (const auto& c : casi) {
        const auto r = leggiRegola(c.testo);
        ASSERT_TRUE(std::holds_alternative<regola>(r)) << c.testo;
        EXPECT_EQ(infranta(std::get<regola>(r), figure), c.infranta) << c.testo;
    }
}

TEST(Regole, AFigureTheResultLacksBreaksNothing) {
    risultato r = pieno();
    r.CaricoGiu.reset();
    // The full record has 80 here, which would break the rule; the false result comes from the
    // absence alone.
    const auto regolaCarico = std::get<regola>(leggiRegola("latenza_carico_download_ms>1"));
    EXPECT_FALSE(infranta(regolaCarico, figureDi(r)));
}

// What a shell leaves of an unquoted rule (`--alert download_mbit<200` reads a file named
// 200) is the key alone: the error says to quote it.
TEST(Regole, AKeyAloneSaysToQuoteTheRule) {
    const auto r = leggiRegola("download_mbit");
    ASSERT_TRUE(std::holds_alternative<erroreRegola>(r));
    EXPECT_NE(std::get<erroreRegola>(r).messaggio.find("quote the rule ('download_mbit<200')"),
              std::string::npos)
        << std::get<erroreRegola>(r).messaggio;
}

TEST(Regole, RefusesWhatIsNotOneComparison) {
    // nodo and modo hold text; durata_s and flussi are numbers in the record but are not accepted
    // in rules. nan and inf are refused too, though common number parsers read them, and keys are
    // case-sensitive.
    for (const char* t :
         {"", "download_mbit", "download_mbit=200", "download_mbit<", "<200", "download_mbit<abc",
          "download_mbit<200x", "download_mbit<nan", "download_mbit<inf", "nodo<3", "modo>1",
          "durata_s>5", "flussi<2", "download_mbit<<3", "Download_mbit<3"}) {
        EXPECT_TRUE(std::holds_alternative<erroreRegola>(leggiRegola(t))) << t;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
