/*
 * Checks the one-line JSON record of a test run, from the single number and string up to the whole
 * line. numeroJSON and testoJSON format the parts, vociRecord lists the keys a given result has,
 * and jsonRisultato returns the finished line, or nothing if a figure cannot be written;
 * scriviJSON sends that line to an output. The tests start from one filled result, change a few
 * fields and compare text, so key order and number format are fixed exactly. A new key therefore
 * changes the expected strings here as well as the table of keys.
 */
#include "zorarezo/resa/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "zorarezo/resa/voci_record.hpp"

namespace {
using namespace zorarezo;

// Digits are the fewest that read back as the same double. Plain notation runs from 0.000001 up to
// below 1e21; outside that an exponent is used, signed with + when positive and without padding
// zeros, so 1e20 is written in full but 1e21 is "1e+21". Negative zero loses its sign.
TEST(NumeroJSON, Table) {
    const struct {
        double x;
        std::string atteso;
    } casi[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {100, "100"},
        {-2.5, "-2.5"},
        {12.345, "12.345"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {-1.5e300, "-1.5e+300"},
        {0.000001, "0.000001"},
        {0.0000012345, "0.0000012345"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(numeroJSON(c.x), c.atteso) << c.atteso;
        // Shortest, but still the same double when read back.
        EXPECT_EQ(std::strtod(numeroJSON(c.x).c_str(), nullptr), c.x) << c.atteso;
    }
}

// JSON has no way to write these values, so a lone number becomes null. A whole record holding one
// is refused instead, as the last test shows.
TEST(NumeroJSON, NonFiniteHasNoNumberForm) {
    EXPECT_EQ(numeroJSON(std::nan("")), "null");
    EXPECT_EQ(numeroJSON(-std::numeric_limits<double>::infinity()), "null");
}

TEST(TestoJSON, Table) {
    const struct {
        std::string dentro, atteso;
    } casi[] = {
        {"", R"("")"},
        {"plain 0-9 ~", R"("plain 0-9 ~")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
        {"a\xff", R"("a\ufffd")"},
        {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut short at the end
        {"\xE2\x82z", R"("\ufffd\ufffdz")"},                    // cut short by an ASCII byte
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong '/'
        {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\x80\xC3\xA9", "\"\\ufffd\xC3\xA9\""},  // stray continuation, then a valid letter
        {"\xF0\x9F\x98\xE2\x80\xA8", R"("\ufffd\ufffd\ufffd\u2028")"},
    };
    for (const auto& c : casi) EXPECT_EQ(testoJSON(c.dentro), c.atteso) << c.atteso;
}

// The base record for most tests. Its figures all differ, so two swapped fields would show in the
// expected text, and it leaves the optional parts unset: note, UDP figures, loaded latency, chosen
// server and broken-off directions.
risultato throughput() {
    risultato r;
    r.Nodo = "milano-1";
    r.Download = 934.5678;
    r.Upload = 91.25;
    r.LatenzaMin = 11.234;
    r.LatenzaMed = 12.5;
    r.LatenzaP95 = 15.75;
    r.Jitter = 0.875;
    r.Flussi = 8;
    r.Durata = 10;
    r.ByteGiu = 1234567890;
    r.ByteSu = 123456789;
    r.TuoIP = "203.0.113.7";
    r.Modo = "tcp";
    r.Quando = "05.03.2025 14:07";
    return r;
}

TEST(JsonRisultato, ThroughputRunIsOneLineInFieldOrder) {
    uscitaMemoria out;
    scriviJSON(out, throughput());
    // The line goes out in a single write with its newline.
    ASSERT_EQ(out.scritture.size(), 1u);
    EXPECT_EQ(out.scritture[0],
              R"({"nodo":"milano-1","download_mbit":934.5678,"upload_mbit":91.25,)"
              R"("latenza_min_ms":11.234,"latenza_media_ms":12.5,"latenza_p95_ms":15.75,)"
              R"("jitter_ms":0.875,"flussi":8,"durata_s":10,"byte_scaricati":1234567890,)"
              R"("byte_inviati":123456789,"tuo_ip":"203.0.113.7","modo":"tcp",)"
              R"("quando":"05.03.2025 14:07"})"
              "\n");
}

TEST(JsonRisultato, NoteAndEscapedTexts) {
    auto r = throughput();
    r.Nodo = "A&B <1>";
    r.Avvertenza = "jitter \"high\"";
    // The byte count is signed and written as it stands, even below zero.
    r.ByteSu = -1;
    const auto riga = jsonRisultato(r);
    ASSERT_TRUE(riga);
    EXPECT_TRUE(riga->starts_with(R"({"nodo":"A\u0026B \u003c1\u003e","download_mbit":)")) << *riga;
    EXPECT_NE(riga->find(R"("byte_inviati":-1,)"), std::string::npos);
    // The note follows the time, which is otherwise the last key of a plain run.
    const std::string coda = R"("quando":"05.03.2025 14:07","avvertenza":"jitter \"high\""})"
                             "\n";
    EXPECT_EQ(riga->substr(riga->size() - coda.size()), coda);
}

// Only the UDP figures vanish at zero: latencies and byte counts of 0 are still written, as is an
// empty address. The missing perdita_download_pct thus means no loss, not an unknown one.
TEST(JsonRisultato, UdpRunOmitsZeroLoss) {
    risultato r;
    r.Nodo = "n";
    r.Download = 99.5;
    r.Upload = 98;
    r.Flussi = 4;
    r.Durata = 10;
    r.Modo = "udp";
    r.PerditaGiu = 0;
    r.PerditaSu = 1.5;
    r.JitterUDP = 0.25;
    r.Quando = "q";
    EXPECT_EQ(jsonRisultato(r),
              R"({"nodo":"n","download_mbit":99.5,"upload_mbit":98,"latenza_min_ms":0,)"
              R"("latenza_media_ms":0,"latenza_p95_ms":0,"jitter_ms":0,"flussi":4,"durata_s":10,)"
              R"("byte_scaricati":0,"byte_inviati":0,"tuo_ip":"","modo":"udp",)"
              R"("perdita_upload_pct":1.5,"jitter_udp_ms":0.25,"quando":"q"})"
              "\n");

    // A loss however small is not rounded away: 2e-7 keeps its key, in exponent form. The same
    // record is reused, so the upload loss and jitter must be set back to zero for their keys to
    // go.
    r.PerditaGiu = 2e-7;
    r.PerditaSu = -0.0;  // zero all the same
    r.JitterUDP = 0;
    const auto riga = jsonRisultato(r);
    ASSERT_TRUE(riga);
    EXPECT_NE(riga->find(R"("modo":"udp","perdita_download_pct":2e-7,"quando":"q"})"),
              std::string::npos);
}

figureCarico caricato(double mediana, double rpm, std::int64_t perse, voto v) {
    figureCarico f;
    f.inviate = 400;
    f.perse = perse;
    f.risposte = true;
    f.mediana = mediana;
    f.p90 = mediana + 10;
    f.p99 = mediana + 20.25;
    f.rpm = rpm;
    f.riposo = 0.75;
    f.v = v;
    return f;
}

// Loaded figures follow every other key in their fixed order; a direction that was not
// measured has none, one without answers keeps only the count and the grades, and RPM is
// left out where it could not be computed. Each measured direction's own grade and the idle
// median they were given from come last.
TEST(JsonRisultato, LoadedKeysAfterEverythingElse) {
    // Ends without the closing brace, so that each case's tail adds its keys, or just the brace
    // when loaded latency was not asked for. The note is set to show that the loaded keys come
    // after it.
    const std::string inizio =
        R"({"nodo":"milano-1","download_mbit":934.5678,"upload_mbit":91.25,)"
        R"("latenza_min_ms":11.234,"latenza_media_ms":12.5,"latenza_p95_ms":15.75,)"
        R"("jitter_ms":0.875,"flussi":8,"durata_s":10,"byte_scaricati":1234567890,)"
        R"("byte_inviati":123456789,"tuo_ip":"203.0.113.7","modo":"tcp",)"
        R"("quando":"05.03.2025 14:07","avvertenza":"n")";
    // The helper still fills p90 with 10 and p99 with 20.25 here. That neither is written shows
    // that the risposte flag decides, not the figures.
    auto senzaRisposte = caricato(0, 0, 9, voto::F);
    senzaRisposte.risposte = false;
    senzaRisposte.inviate = 9;
    // With both directions measured, RPM is rounded to the nearest whole number (2400.4 to 2400,
    // 190.6 to 191), the lost probes are added (2 + 5 = 7) and the overall grade is the worse of
    // the two, D from A and D.
    const struct {
        const char* nome;
        std::optional<figureCarico> giu, su;
        std::string coda;
    } casi[] = {
        {"both", caricato(12.5, 2400.4, 2, voto::A), caricato(301, 190.6, 5, voto::D),
         R"(,"latenza_carico_download_ms":12.5,"latenza_carico_download_p90_ms":22.5,)"
         R"("latenza_carico_download_p99_ms":32.75,"latenza_carico_upload_ms":301,)"
         R"("latenza_carico_upload_p90_ms":311,"latenza_carico_upload_p99_ms":321.25,)"
         R"("rpm_download":2400,"rpm_upload":191,"sonde_perse":7,"voto_carico":"D",)"
         R"("voto_carico_download":"A","voto_carico_upload":"D",)"
         R"("latenza_riposo_mediana_ms":0.75})"},
        {"upload skipped", caricato(1.5, 9000, 0, voto::Apiu), std::nullopt,
         R"(,"latenza_carico_download_ms":1.5,"latenza_carico_download_p90_ms":11.5,)"
         R"("latenza_carico_download_p99_ms":21.75,"rpm_download":9000,"sonde_perse":0,)"
         R"("voto_carico":"A+","voto_carico_download":"A+","latenza_riposo_mediana_ms":0.75})"},
        {"download without RPM", caricato(40, 0, 1, voto::B), std::nullopt,
         R"(,"latenza_carico_download_ms":40,"latenza_carico_download_p90_ms":50,)"
         R"("latenza_carico_download_p99_ms":60.25,"sonde_perse":1,"voto_carico":"B",)"
         R"("voto_carico_download":"B","latenza_riposo_mediana_ms":0.75})"},
        {"no answers on upload", std::nullopt, senzaRisposte,
         R"(,"sonde_perse":9,"voto_carico":"F","voto_carico_upload":"F",)"
         R"("latenza_riposo_mediana_ms":0.75})"},
        {"not asked", std::nullopt, std::nullopt, "}"},
    };
    for (const auto& c : casi) {
        auto r = throughput();
        r.Avvertenza = "n";
        r.CaricoGiu = c.giu;
        r.CaricoSu = c.su;
        EXPECT_EQ(jsonRisultato(r), inizio + c.coda + "\n") << c.nome;
    }
}

// Directions broken off come last of all, after the loaded keys and the chosen server.
TEST(JsonRisultato, BrokenOffDirectionsAreTheLastKey) {
    auto r = throughput();
    r.CaricoGiu = caricato(12.5, 2400.4, 2, voto::A);
    r.ServerScelto = "https://s";
    r.ServerSondati = 3;
    const auto senza = jsonRisultato(r).value();
    // The number beside each direction is not written: 2.1, no value and 0.0 all give a key that
    // holds only names, joined by a comma in the order given.
    const struct {
        std::vector<direzioneInterrotta> interrotte;
        std::string chiave;
    } casi[] = {
        {{{direzione::giu, 2.1}}, R"("interrotto":"download")"},
        {{{direzione::su, std::nullopt}}, R"("interrotto":"upload")"},
        {{{direzione::giu, 0.0}, {direzione::su, 0.0}}, R"("interrotto":"download,upload")"},
    };
    for (const auto& c : casi) {
        r.Interrotte = c.interrotte;
        // Cuts the closing brace and newline from the plain line and puts the new key in their
        // place, which proves that nothing before it changed.
        EXPECT_EQ(jsonRisultato(r), senza.substr(0, senza.size() - 2) + "," + c.chiave + "}\n");
    }
}

// The probes answered only after a resend come last of all, after the chosen server too, and
// only for a direction whose probes could tell; a direction that could not has no key
// rather than a 0 that would claim nothing was resent.
TEST(JsonRisultato, ResentProbesLastAndOnlyWhereKnown) {
    auto giu = caricato(5, 1000, 4, voto::Apiu);
    giu.ritrasmesse = 3;
    auto su = caricato(6, 900, 0, voto::A);
    // A known count of 0 is written; the copy below, with its count reset, must leave the key out.
    su.ritrasmesse = 0;
    auto suIgnoto = su;
    suIgnoto.ritrasmesse.reset();
    const struct {
        const char* nome;
        std::optional<figureCarico> giu, su;
        bool scelto;
        std::string coda;
    } casi[] = {
        {"both, after the chosen server", giu, su, true,
         R"("latenza_riposo_mediana_ms":0.75,"server_scelto":"https://a.example",)"
         R"("server_sondati":3,"sonde_ritrasmesse_download":3,"sonde_ritrasmesse_upload":0})"},
        {"upload cannot tell", giu, suIgnoto, false,
         R"("latenza_riposo_mediana_ms":0.75,"sonde_ritrasmesse_download":3})"},
        {"neither can tell", std::nullopt, suIgnoto, false, R"("latenza_riposo_mediana_ms":0.75})"},
    };
    for (const auto& c : casi) {
        auto r = throughput();
        r.CaricoGiu = c.giu;
        r.CaricoSu = c.su;
        if (c.scelto) {
            r.ServerScelto = "https://a.example";
            r.ServerSondati = 3;
        }
        const auto riga = jsonRisultato(r);
        ASSERT_TRUE(riga) << c.nome;
        // Only the end is compared, since the tests above fix what precedes it.
        EXPECT_TRUE(riga->ends_with(c.coda + "\n")) << c.nome << ": " << *riga;
    }
}

// The one table of keys is the record: a record with every key present writes the table's
// keys in its order, each value of the table's kind, so a program reading the table and one
// reading the JSON agree on every key.
TEST(VociRecord, AFullRecordWritesTheWholeTableInOrder) {
    // Fills every part that can be left out. The losses and the UDP jitter must not be zero, or
    // their keys would be missing and the sizes would differ.
    auto r = throughput();
    r.Avvertenza = "n";
    r.Modo = "udp";
    r.PerditaGiu = 1.5;
    r.PerditaSu = 0.25;
    r.JitterUDP = 0.5;
    r.CaricoGiu = caricato(12.5, 2400.4, 2, voto::A);
    r.CaricoGiu->ritrasmesse = 1;
    r.CaricoSu = caricato(301, 190.6, 5, voto::D);
    r.CaricoSu->ritrasmesse = 0;
    r.ServerScelto = "https://s";
    r.ServerSondati = 3;
    r.Interrotte = {{direzione::su, 1.0}};
    const auto voci = vociRecord(r);
    ASSERT_TRUE(voci);
    const auto tabella = chiaviRecord();
    // Stops here on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(voci->size(), tabella.size());
    for (std::size_t i = 0; i < tabella.size(); ++i) {
        // Compares addresses: an entry must point into the table itself, not hold a copy of the
        // key.
        EXPECT_EQ((*voci)[i].chiave, &tabella[i]) << tabella[i].nome;
        // Ties the order of the value's variant alternatives to the numbering of genere;
        // reordering one without the other fails here.
        EXPECT_EQ((*voci)[i].valore.index(), static_cast<std::size_t>(tabella[i].genere))
            << tabella[i].nome;
        EXPECT_EQ(cercaChiaveRecord(tabella[i].nome), &tabella[i]);
    }
    const auto riga = jsonRisultato(r).value();
    std::size_t dove = 0;
    for (const auto& c : tabella) {
        // Each search starts where the previous key was found, so a key written too early is not
        // found. After one miss the position is npos and all later searches miss too: the first
        // key reported is the one to look at.
        dove = riga.find("\"" + std::string(c.nome) + "\":", dove);
        EXPECT_NE(dove, std::string::npos) << c.nome << " missing or out of order";
    }
    // Lookup by name is case-sensitive and answers null for an unknown key.
    EXPECT_EQ(cercaChiaveRecord("Download_mbit"), nullptr);
}

// Puts each bad value into each field in turn, on a fresh record. The losses and UDP jitter are
// refused even though this record's mode is tcp. The output must stay empty, without even the
// start of a line.
TEST(JsonRisultato, NonFiniteFloatWritesNothing) {
    double risultato::*campi[] = {
        &risultato::Download,   &risultato::Upload,     &risultato::LatenzaMin,
        &risultato::LatenzaMed, &risultato::LatenzaP95, &risultato::Jitter,
        &risultato::PerditaGiu, &risultato::PerditaSu,  &risultato::JitterUDP};
    const double cattivi[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (auto campo : campi) {
        for (double v : cattivi) {
            auto r = throughput();
            r.*campo = v;
            uscitaMemoria out;
            scriviJSON(out, r);
            EXPECT_TRUE(out.scritture.empty()) << v;
            EXPECT_FALSE(jsonRisultato(r)) << v;
        }
    }
    // The same holds for the loaded figures, here set on the upload alone: one bad figure
    // withholds the whole record, not just its own key.
    double figureCarico::*figure[] = {&figureCarico::mediana, &figureCarico::p90,
                                      &figureCarico::p99, &figureCarico::rpm};
    for (auto campo : figure) {
        auto r = throughput();
        r.CaricoSu = caricato(10, 100, 0, voto::A);
        (*r.CaricoSu).*campo = std::nan("");
        EXPECT_FALSE(jsonRisultato(r));
    }
}

}  // namespace
