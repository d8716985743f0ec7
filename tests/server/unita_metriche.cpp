/*
 * Feeds a metriche object a known series of events, renders it as Prometheus text and checks the
 * samples by name. The campioni helper turns that text into a map, so the first test does not
 * depend on the order of lines. The second test reads the raw text instead, because there the
 * order is the point. Values are compared as strings, which also fixes how numbers are written.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "server/stato/metriche.hpp"

namespace {

using namespace zorarezo::server;
using namespace zorarezo::comune;
using namespace std::chrono_literals;

// Every sample of an exposition, by its name with labels as written.
std::map<std::string, std::string> campioni(const std::string& testo) {
    std::map<std::string, std::string> m;
    std::istringstream righe(testo);
    for (std::string riga; std::getline(righe, riga);) {
        // Lines starting with # are the HELP and TYPE remarks of the format, not samples.
        if (riga.empty() || riga[0] == '#') {
            continue;
        }
        // The split is at the last space because a quoted label value may itself contain spaces.
        // It relies on the value ending the line, with no timestamp after it.
        const auto spazio = riga.rfind(' ');
        m[riga.substr(0, spazio)] = riga.substr(spazio + 1);
    }
    return m;
}

TEST(Metriche, CountsWhatHappenedUnderTheirLabels) {
    metriche m;
    m.avviata(genereProva::https, versoProva::download);
    m.conclusa({"x", genereProva::https, versoProva::download, 2s, 250'000'000});
    // The count of tests in progress is expected to be 1: two calls of avviata less this one. The
    // calls of conclusa do not lower it, so a caller has to make both.
    m.fineInCorso();
    m.avviata(genereProva::tcp, versoProva::upload);  // still running
    m.conclusa({"x", genereProva::tcp, versoProva::upload, 1s, 1000, fineProva::chiusura});
    // An echo sends back what it receives, so its 300 bytes are expected under both sent and
    // received.
    m.conclusa({"x", genereProva::udp, versoProva::echo, 1s, 300});
    m.conclusa({"x", genereProva::http, versoProva::info, 1ms, 200});
    m.rifiutata(genereProva::http, motivoRifiuto::perIndirizzo);
    m.scartato(scartoUDP::senzaGettone);
    m.scartato(scartoUDP::senzaGettone);
    m.strettaTLS(true);
    // A failed handshake goes to its own counter: after one success and one failure both totals
    // are 1, so zorarezo_tls_handshakes_total counts successes alone.
    m.strettaTLS(false);
    // The open descriptors, resident memory and start time are passed in by the caller, so the
    // test can fix them. 1.5e9 must be printed as 1500000000, without an exponent.
    const auto c = campioni(m.testo({12, 4096, 1.5e9}));

    // Combinations that can happen but have not yet are expected with the value 0, not left out.
    // Buckets are cumulative and include their bound: 250,000,000 bytes in 2 s is 125,000,000
    // bytes/s, which counts at le="125000000" but not at le="62500000".
    const std::vector<std::pair<std::string, std::string>> attesi = {
        {R"(zorarezo_tests_started_total{kind="https",direction="download"})", "1"},
        {R"(zorarezo_tests_started_total{kind="tcp",direction="upload"})", "1"},
        {R"(zorarezo_tests_started_total{kind="http",direction="download"})", "0"},
        {R"(zorarezo_tests_finished_total{kind="https",direction="download",end="completed"})",
         "1"},
        {R"(zorarezo_tests_finished_total{kind="tcp",direction="upload",end="shutdown"})", "1"},
        {R"(zorarezo_tests_finished_total{kind="udp",direction="echo",end="completed"})", "1"},
        {R"(zorarezo_tests_finished_total{kind="http",direction="info",end="completed"})", "1"},
        {R"(zorarezo_tests_refused_total{kind="http",reason="max_per_address"})", "1"},
        {R"(zorarezo_tests_refused_total{kind="http",reason="max_sessions"})", "0"},
        {R"(zorarezo_sent_bytes_total{kind="https"})", "250000000"},
        {R"(zorarezo_received_bytes_total{kind="tcp"})", "1000"},
        {R"(zorarezo_sent_bytes_total{kind="udp"})", "300"},
        {R"(zorarezo_received_bytes_total{kind="udp"})", "300"},
        {R"(zorarezo_sent_bytes_total{kind="http"})", "200"},
        {"zorarezo_tests_in_progress", "1"},
        // 2 s falls in the 2 s bucket, not below it; the rate of 125 MB/s likewise.
        {R"(zorarezo_test_duration_seconds_bucket{kind="https",le="1"})", "0"},
        {R"(zorarezo_test_duration_seconds_bucket{kind="https",le="2"})", "1"},
        {R"(zorarezo_test_duration_seconds_bucket{kind="https",le="+Inf"})", "1"},
        {R"(zorarezo_test_duration_seconds_sum{kind="https"})", "2"},
        {R"(zorarezo_test_duration_seconds_count{kind="https"})", "1"},
        {R"(zorarezo_test_rate_bytes_per_second_bucket{kind="https",le="62500000"})", "0"},
        {R"(zorarezo_test_rate_bytes_per_second_bucket{kind="https",le="125000000"})", "1"},
        // Short exchanges have no duration histogram entry.
        {R"(zorarezo_test_duration_seconds_count{kind="http"})", "0"},
        {R"(zorarezo_udp_datagrams_dropped_total{reason="no_token"})", "2"},
        {R"(zorarezo_udp_datagrams_dropped_total{reason="malformed"})", "0"},
        {"zorarezo_tls_handshakes_total", "1"},
        {"zorarezo_tls_handshake_failures_total", "1"},
        {"process_open_fds", "12"},
        {"process_resident_memory_bytes", "4096"},
        {"process_start_time_seconds", "1500000000"},
    };
    for (const auto& [nome, valore] : attesi) {
        // ASSERT stops the test at a missing name, since at() on the next line would throw without
        // saying which one it was.
        ASSERT_TRUE(c.contains(nome)) << nome;
        EXPECT_EQ(c.at(nome), valore) << nome;
    }
    // A pair that cannot happen is not exposed at all.
    EXPECT_FALSE(c.contains(
        R"(zorarezo_tests_finished_total{kind="tcp",direction="echo",end="completed"})"));
}

// Every family is announced once, with its type, before its samples.
TEST(Metriche, EachFamilyTypedOnceBeforeItsSamples) {
    // Nothing has been counted on this object, so the layout is checked as it stands right after a
    // start.
    const metriche m;
    std::istringstream righe(m.testo({}));
    std::map<std::string, int> tipi;
    std::string ultimoTipo;
    for (std::string riga; std::getline(righe, riga);) {
        if (riga.starts_with("# TYPE ")) {
            // The name runs from just after the 7 characters of "# TYPE " to the next space: "#
            // TYPE a_total counter" gives "a_total".
            ultimoTipo = riga.substr(7, riga.find(' ', 7) - 7);
            ++tipi[ultimoTipo];
        } else if (!riga.starts_with("#")) {
            // A prefix is compared, not the whole name, because histogram samples add _bucket,
            // _sum or _count to their family's name. A blank line after the first TYPE would fail
            // here, though campioni skips such lines.
            EXPECT_TRUE(riga.starts_with(ultimoTipo)) << riga;
        }
    }
    for (const auto& [nome, volte] : tipi) {
        // A family whose samples were split into two groups, each with its own TYPE line, would
        // pass the prefix check above and be caught by this count.
        EXPECT_EQ(volte, 1) << nome;
    }
}

}  // namespace
