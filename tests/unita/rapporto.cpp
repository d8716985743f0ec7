/*
 * Pins down the text of the terminal report: speeds with their units, the heading, the latency,
 * UDP and load lines, the closing summary and the choice of its warning. The printing functions
 * write to an uscitaMemoria, which keeps each write as a separate string, so the comparisons fix
 * how the output is split into writes as well as its wording. The summary tests start from the
 * figures of tipico and change a field or two, then compare the whole list or pick lines by index.
 * An added or dropped line therefore shifts the indexes that several tests rely on.
 */
#include "zorarezo/resa/rapporto.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorarezo/base/stampa.hpp"

namespace {
using namespace zorarezo;

// The three characters outside ASCII, as UTF-8 bytes.
const std::string lineetta = "\xE2\x80\x94";
const std::string punto = "\xC2\xB7";
// Forty box-drawing characters of three bytes each, so the rule is 40 columns wide but 120 bytes
// long. The lambda lets the string be built in a loop and still be const.
const std::string linea = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xE2\x94\x80";
    return s;
}();

// Leaves the warning, the broken-off directions and the loaded figures unset, so riepilogo prints
// none of their lines unless a test fills them in. Nodo and LatenzaMed are set although the
// summary shows neither.
risultato tipico() {
    risultato r;
    r.Nodo = "milano-1";
    r.Download = 934.5678;
    r.Upload = 91.25;
    r.LatenzaMin = 11.234;
    r.LatenzaMed = 12.5;
    r.LatenzaP95 = 15.756;
    r.Jitter = 0.875;
    r.Modo = "tcp";
    return r;
}

TEST(Formatta, Table) {
    const struct {
        double mbit;
        std::string atteso;
    } casi[] = {
        {93.456, "    93.5 Mbit/s"}, {999.94, "   999.9 Mbit/s"},
        {999.96, "  1000.0 Mbit/s"},  // chosen before rounding
        {1000, "    1.00 Gbit/s"},   {12345.678, "   12.35 Gbit/s"},
        {0, "     0.0 Mbit/s"},      {123456789, "123456.79 Gbit/s"},  // wider than the field
        {-5, "    -5.0 Mbit/s"},
    };
    // The number is padded to 8 columns, with one decimal in Mbit/s and two in Gbit/s. The unit
    // depends on the unrounded value, which is why 999.96 prints as 1000.0 Mbit/s. A longer number
    // pushes the line wider instead of being cut.
    for (const auto& c : casi) EXPECT_EQ(formatta(c.mbit), c.atteso) << c.mbit;
}

TEST(Formatta, ExtremeValuesStayWhole) {
    // The largest double is about 1.8e308, so in Gbit/s it has 306 digits before the point. A
    // buffer of fixed, modest size would cut it and lose the unit at the end.
    const std::string enorme = formatta(std::numeric_limits<double>::max());
    EXPECT_GT(enorme.size(), 300u);
    EXPECT_EQ(enorme.substr(enorme.size() - 10), ".00 Gbit/s");
    EXPECT_EQ(enorme.substr(0, 3), "179");

    const double inf = std::numeric_limits<double>::infinity();
    // NaN fails every comparison and negative infinity is below 1000, so both stay in Mbit/s,
    // while positive infinity goes to Gbit/s. Only the unit and the width are checked, because the
    // spelling of NaN differs between C libraries.
    const std::string unita[] = {formatta(std::nan("")), formatta(inf), formatta(-inf)};
    EXPECT_EQ(unita[0].substr(unita[0].size() - 7), " Mbit/s");
    EXPECT_EQ(unita[1].substr(unita[1].size() - 7), " Gbit/s");
    EXPECT_EQ(unita[2].substr(unita[2].size() - 7), " Mbit/s");
    for (const auto& u : unita) EXPECT_EQ(u.size(), 15u) << u;
}

TEST(Direzione, AnyValueOtherThanZeroIsUpload) {
    EXPECT_EQ(testoDirezione(direzione::giu), "download");
    EXPECT_EQ(testoDirezione(direzione::su), "upload");
    EXPECT_EQ(testoDirezione(static_cast<direzione>(2)), "upload");
    EXPECT_EQ(testoDirezione(static_cast<direzione>(-1)), "upload");
}

TEST(ModoLeggibile, Table) {
    EXPECT_EQ(modoLeggibile("tcp"), "direct TCP");
    EXPECT_EQ(modoLeggibile("udp"), "UDP at a fixed rate");
    // The match is exact, so another case or a trailing space falls through to the HTTP wording,
    // as does the empty string.
    for (std::string_view altro : {"http", "", "TCP", "tcp "}) {
        EXPECT_EQ(modoLeggibile(altro), "HTTP (over port 443)") << altro;
    }
}

TEST(Intestazione, TwoWrites) {
    uscitaMemoria out;
    intestazione(out, "https://speed.example.net", 8, 10);
    EXPECT_EQ(out.scritture, (std::vector<std::string>{
                                 "\n  Brenvik " + lineetta + " line speed test\n",
                                 "  https://speed.example.net " + punto + " 8 streams " + punto +
                                     " 10 s per direction\n\n",
                             }));
}

TEST(Intestazione, ServerTextIsNotAFormat) {
    uscitaMemoria out;
    // The explicit length keeps the NUL before the x, and takes in the literal's own terminator as
    // the 18th byte. Both must come out, along with the percent signs: text passed as a format or
    // as a C string would fail here.
    const std::string server("http://h/%s%n%d\0x", 18);
    intestazione(out, server, -1, 0);
    ASSERT_EQ(out.scritture.size(), 2u);
    EXPECT_EQ(out.scritture[1],
              "  " + server + " " + punto + " -1 streams " + punto + " 0 s per direction\n\n");
}

TEST(BloccoNodo, OneWriteWithValuesAsGiven) {
    uscitaMemoria out;
    bloccoNodo(out, "milano-1", "203.0.113.7");
    // An empty address still gets its label, with the space after it.
    bloccoNodo(out, "100% & %s", "");
    EXPECT_EQ(out.scritture, (std::vector<std::string>{
                                 "  node         milano-1\n  your address 203.0.113.7\n\n",
                                 "  node         100% & %s\n  your address \n\n",
                             }));
}

TEST(RigaLatenza, OneWrite) {
    uscitaMemoria out;
    // The arguments are minimum, average, 95th percentile and jitter, in milliseconds. Only the
    // minimum stands outside the brackets.
    rigaLatenza(out, 11.234, 12.5, 15.756, 0.875);
    EXPECT_EQ(out.scritture,
              (std::vector<std::string>{"  latency      11.23 ms (avg 12.50 " + punto +
                                        " 95% 15.76 " + punto + " jitter 0.88)\n\n"}));
}

TEST(RigheUDP, HeaderAndDirectionLines) {
    uscitaMemoria out;
    rigaIntestazioneUDP(out, 100);
    rigaUDP(out, direzione::giu, 99.87, 0, 0, 0.25);
    // Loss is already a percentage and is printed without scaling. The count is the largest 64-bit
    // unsigned value, which a signed conversion would show as -1.
    rigaUDP(out, direzione::su, 1500, 12.345, 18446744073709551615u, 3);
    rigaUDP(out, static_cast<direzione>(7), 0, 100, 3, 0);
    EXPECT_EQ(
        out.scritture,
        (std::vector<std::string>{
            "  UDP test at 100 Mbit/s: this looks at what gets lost, not at how much fits\n\n",
            "  download      99.9 Mbit/s " + punto + " loss 0.00% " + punto + " out of order 0 " +
                punto + " jitter 0.25 ms\n",
            "  upload        1.50 Gbit/s " + punto + " loss 12.35% " + punto +
                " out of order 18446744073709551615 " + punto + " jitter 3.00 ms\n",
            "  upload         0.0 Mbit/s " + punto + " loss 100.00% " + punto + " out of order 3 " +
                punto + " jitter 0.00 ms\n",
        }));
}

TEST(Riepilogo, EveryItemWithModeAndNote) {
    auto r = tipico();
    r.Avvertenza = "a 50% note with %s";
    uscitaMemoria out;
    riepilogo(out, r);
    // 91.25 and 0.875 are exact in binary, so each lies halfway between two printable values and
    // goes to the even digit: 91.2 and 0.88.
    EXPECT_EQ(out.scritture, (std::vector<std::string>{
                                 "\n  " + linea + "\n",
                                 "  download      934.6 Mbit/s\n",
                                 "  upload         91.2 Mbit/s\n",
                                 "  latency    11.23 ms min " + punto + " 15.76 ms 95% " + punto +
                                     " jitter 0.88 ms\n",
                                 "  mode       direct TCP\n",
                                 "  " + linea + "\n",
                                 "  note: a 50% note with %s\n",
                                 "\n",
                             }));
}

// Each direction the server broke off adds its own note after any other; the figures
// above stay as they were.
TEST(Riepilogo, BrokenOffDirectionsEachAddANote) {
    auto r = tipico();
    r.Avvertenza = "n";
    uscitaMemoria prima;
    riepilogo(prima, r);
    // The second member is the seconds until the break, rounded to one decimal, so 2.06 shows as
    // 2.1. No value there selects the other wording, that nothing arrived at all.
    r.Interrotte = {{direzione::giu, 2.06}, {direzione::su, std::nullopt}};
    uscitaMemoria out;
    riepilogo(out, r);
    auto attese = prima.scritture;
    // The last write is the closing blank line, so the notes go in just before it and after the
    // note already present.
    attese.insert(attese.end() - 1,
                  {"  note: the server broke off the download after 2.1 s: this is not a "
                   "measurement of the line\n",
                   "  note: no datagram of the upload arrived: this is not a measurement of the "
                   "line\n"});
    EXPECT_EQ(out.scritture, attese);
}

TEST(Riepilogo, DownloadOnlyOverHttpWithoutNote) {
    auto r = tipico();
    r.Download = 2500;
    r.Upload = 0;
    r.Modo = "http";
    uscitaMemoria out;
    riepilogo(out, r);
    // One write fewer than the full summary, because there is no note. An upload of 0 keeps its
    // line, so the positions of the lines after it do not move.
    ASSERT_EQ(out.scritture.size(), 7u);
    EXPECT_EQ(out.scritture[1], "  download       2.50 Gbit/s\n");
    EXPECT_EQ(out.scritture[2], "  upload          0.0 Mbit/s\n");
    EXPECT_EQ(out.scritture[4], "  mode       HTTP (over port 443)\n");
    EXPECT_EQ(out.scritture[5], "  " + linea + "\n");
    EXPECT_EQ(out.scritture[6], "\n");
}

TEST(Riepilogo, NoModeLineWhenModeIsEmpty) {
    auto r = tipico();
    r.Modo.clear();
    uscitaMemoria out;
    riepilogo(out, r);
    ASSERT_EQ(out.scritture.size(), 6u);
    EXPECT_EQ(out.scritture[4], "  " + linea + "\n");
    EXPECT_EQ(out.scritture[5], "\n");
}

// Builds figures as if the idle latency were 10 ms, with the percentiles in fixed proportion to
// the median: 34.5 gives 51.75, 69 and an increase of 24.5. The grade is taken as given and not
// derived, so a test can pair any grade with any latency.
figureCarico caricato(double mediana, voto v, double rpm) {
    figureCarico f;
    f.inviate = 400;
    f.perse = 3;
    f.risposte = true;
    f.mediana = mediana;
    f.p90 = mediana * 1.5;
    f.p99 = mediana * 2;
    f.aumento = mediana - 10;
    f.rpm = rpm;
    f.v = v;
    return f;
}

TEST(RigaCarico, FiguresOrNoAnswer) {
    uscitaMemoria out;
    rigaCarico(out, caricato(34.5, voto::B, 1234.4));
    auto tutte = caricato(0, voto::F, 0);
    // Without answers the latencies and the increase give way to a fixed phrase, but grade and
    // loss are still printed.
    tutte.risposte = false;
    tutte.inviate = tutte.perse = 12;
    rigaCarico(out, tutte);
    auto meglio = caricato(8, voto::Apiu, 0);  // faster than idle: the increase is negative
    rigaCarico(out, meglio);
    EXPECT_EQ(
        out.scritture,
        (std::vector<std::string>{
            "  loaded       34.50 ms (90% 51.75 " + punto + " 99% 69.00) " + punto +
                " +24.50 ms over idle " + punto + " grade B " + punto + " lost 3 of 400\n",
            "  loaded       no probe answered " + punto + " grade F " + punto + " lost 12 of 12\n",
            "  loaded       8.00 ms (90% 12.00 " + punto + " 99% 16.00) " + punto +
                " -2.00 ms over idle " + punto + " grade A+ " + punto + " lost 3 of 400\n",
        }));
}

// The summary line names the directions that were measured and the worse grade; a run
// without loaded figures has no such line (the summary tests above).
TEST(Riepilogo, ResponsivenessLineWithLoadedFigures) {
    const struct {
        const char* nome;
        std::optional<figureCarico> giu, su;
        std::string atteso;
    } casi[] = {
        {"both", caricato(20, voto::A, 1500.4), caricato(250, voto::D, 212.6),
         "  responsiveness download 1500 RPM " + punto + " upload 213 RPM " + punto + " grade D\n"},
        {"download only", caricato(20, voto::A, 1500), std::nullopt,
         "  responsiveness download 1500 RPM " + punto + " grade A\n"},
        {"upload without RPM", std::nullopt, caricato(20, voto::C, 0),
         "  responsiveness upload no RPM " + punto + " grade C\n"},
    };
    for (const auto& c : casi) {
        auto r = tipico();
        r.CaricoGiu = c.giu;
        r.CaricoSu = c.su;
        uscitaMemoria out;
        riepilogo(out, r);
        // Seven writes without a note, plus the responsiveness line, which belongs between latency
        // and mode.
        ASSERT_EQ(out.scritture.size(), 8u) << c.nome;
        EXPECT_EQ(out.scritture[3].substr(0, 12), "  latency   ") << c.nome;
        EXPECT_EQ(out.scritture[4], c.atteso) << c.nome;
        EXPECT_EQ(out.scritture[5], "  mode       direct TCP\n") << c.nome;
    }
}

TEST(Avvertenza, Rules) {
    const std::string processore = "this computer may be the limit: few CPU cores for this speed";
    const std::string wifi =
        "jitter 2.5 ms against 3.0 ms of latency: this looks like Wi-Fi. Use a cable to measure "
        "the line itself";
    const struct {
        const char* nome;
        double download, latenzaMin, jitter;
        std::int64_t processori;
        std::string atteso;
    } casi[] = {
        {"over the processors' share", 8000.1, 10, 1, 4, processore},
        {"exactly the processors' share", 8000, 10, 1, 4, ""},
        {"processor note needs download", 0, 10, 1, 0, ""},
        {"wifi", 100, 3, 2.5, 4, wifi},
        {"jitter under half the latency", 100, 10, 4, 4, ""},
        {"jitter exactly 2 ms", 100, 3, 2, 4, ""},
        {"jitter exactly half the latency", 100, 6, 3, 4, ""},
        {"wifi needs a latency", 100, 0, 5, 4, ""},
        {"both hold: wifi wins", 8000.1, 3, 2.5, 4, wifi},
    };
    for (const auto& c : casi) {
        risultato r;
        r.Download = c.download;
        r.Upload = 1e6;  // never looked at
        r.LatenzaMin = c.latenzaMin;
        r.Jitter = c.jitter;
        EXPECT_EQ(avvertenza(r, c.processori), c.atteso) << c.nome;
    }
}

}  // namespace
