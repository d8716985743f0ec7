/*
 * Checks the JSON body that describes a node, and the text and JSON lines written for tests that
 * ended, failed or were refused. The lines are built from fixed instants instead of the clock, so
 * whole strings can be compared exactly. JSON output goes through the parser first, and a
 * malformed one throws there and fails the test before a field is looked at. The cases share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/collegamenti/info.hpp"
#include "server/stato/registro.hpp"

namespace {

using namespace zorarezo::server;
using namespace zorarezo::comune;
using namespace std::chrono_literals;

TEST(Info, ValidJsonWhateverTheNodeName) {
    // The names cover characters that JSON must escape and a byte, 0xff, that cannot occur in
    // UTF-8. The space after \xff ends the hex escape, which would otherwise take in hex digits
    // that follow it.
    for (const std::string nome : {"plain", "quote\" back\\slash\nnewline", "bad\xff utf8"}) {
        const auto j = nlohmann::json::parse(corpoInfo(nome, "2001:db8::1", 8081));
        EXPECT_EQ(j.at("tuo_ip"), "2001:db8::1");
        EXPECT_EQ(j.at("porta_grezza"), 8081);
        // JSON text has to be UTF-8, so the name holding 0xff cannot come back unchanged. For that
        // one, parsing and the other two fields are the whole check.
        if (nome.find('\xff') == std::string::npos) {
            EXPECT_EQ(j.at("nodo"), nome);
        }
    }
}

TEST(Registro, OneLineWithPeerKindDurationBytesAndRate) {
    const auto quando = std::chrono::system_clock::time_point(1'700'000'000s);
    // The rate is bits over seconds: 250,000,000 bytes * 8 / 2 s = 1,000,000,000 bit/s, printed as
    // 1000.00Mbit/s with decimal megabits.
    const auto riga =
        rigaProva({"192.0.2.1", genereProva::tcp, versoProva::download, 2s, 250'000'000}, quando);
    EXPECT_EQ(riga,
              "2023-11-14T22:13:20Z peer=192.0.2.1 kind=tcp-down duration=2.000s "
              "bytes=250000000 rate=1000.00Mbit/s");
    // With a duration of zero there is nothing to divide by, and the line must still show a plain
    // 0.00, not inf or nan, though 5 bytes were moved.
    EXPECT_NE(rigaProva({"x", genereProva::http, versoProva::ping, 0s, 5}, quando)
                  .find("rate=0.00Mbit/s"),
              std::string::npos);
}

// The text line names kinds as it always has, whatever the session calls them now, and
// only a cut by shutdown adds to it.
TEST(Registro, TextKindsUnchangedAndShutdownSaysSo) {
    const auto quando = std::chrono::system_clock::time_point(1'700'000'000s);
    struct caso {
        genereProva genere;
        versoProva verso;
        std::string tipo;
    };
    // HTTP and HTTPS share the words http-down and http-up here, so the text line does not tell
    // them apart; info, ping and web carry no transport at all.
    const std::vector<caso> casi = {
        {genereProva::http, versoProva::info, "info"},
        {genereProva::https, versoProva::ping, "ping"},
        {genereProva::http, versoProva::web, "web"},
        {genereProva::http, versoProva::download, "http-down"},
        {genereProva::https, versoProva::upload, "http-up"},
        {genereProva::tcp, versoProva::download, "tcp-down"},
        {genereProva::tcp, versoProva::upload, "tcp-up"},
        {genereProva::udp, versoProva::download, "udp-down"},
        {genereProva::udp, versoProva::upload, "udp-up"},
        {genereProva::udp, versoProva::echo, "udp-echo"},
    };
    for (const auto& c : casi) {
        for (const auto fine : {fineProva::completata, fineProva::cliente, fineProva::limite}) {
            // Zero bytes over 1 s gives a known last field, rate=0.00Mbit/s, so ends_with proves
            // that nothing was added after it for these three ends.
            const auto riga = rigaProva({"x", c.genere, c.verso, 1s, 0, fine}, quando);
            // The field names on both sides pin the whole word, so a longer kind that merely
            // contains the expected one would not match.
            EXPECT_TRUE(riga.find(" kind=" + c.tipo + " duration=") != std::string::npos) << riga;
            EXPECT_TRUE(riga.ends_with("rate=0.00Mbit/s")) << riga;
        }
    }
    // Ends that did not exist before say so; the older ones keep the old line.
    const std::vector<std::pair<fineProva, std::string>> tagli = {
        {fineProva::chiusura, " end=shutdown"},
        {fineProva::lenta, " end=slow"},
        {fineProva::inattiva, " end=idle"},
    };
    for (const auto& [fine, coda] : tagli) {
        EXPECT_TRUE(rigaProva({"x", genereProva::tcp, versoProva::download, 1s, 0, fine}, quando)
                        .ends_with(coda))
            << coda;
    }
    // Error and refusal lines name the plain kind, https, where the line of an ended test would
    // have a word such as http-down.
    EXPECT_EQ(rigaSbaglio({"192.0.2.1", genereProva::https, erroreRichiesta::strettaTLS}, quando),
              "2023-11-14T22:13:20Z peer=192.0.2.1 kind=https error=tls_handshake");
    EXPECT_EQ(rigaRifiuto({"192.0.2.1", genereProva::https, motivoRifiuto::perIndirizzo}, quando),
              "2023-11-14T22:13:20Z peer=192.0.2.1 kind=https refused=max_per_address");
}

// An echo's line comes once its sender has been quiet a while, or at a stop: it says when
// its datagrams came, and that it ended by falling quiet.
TEST(Registro, EchoSaysWhenItsDatagramsCame) {
    // The instant of writing is 30 s after the first datagram, so a mix-up between the line's own
    // time and the first or last arrival would show in the strings.
    const auto quando = std::chrono::system_clock::time_point(1'700'000'030s);
    const auto primo = std::chrono::system_clock::time_point(1'700'000'000s);
    const auto ultimo = std::chrono::system_clock::time_point(1'700'000'002s);
    const prova p{
        "192.0.2.1", genereProva::udp, versoProva::echo, 2s, 6400, fineProva::inattiva, primo,
        ultimo};
    // 6400 bytes * 8 / 2 s = 25,600 bit/s, or 0.0256 Mbit/s, which rounds to 0.03.
    EXPECT_EQ(rigaProva(p, quando),
              "2023-11-14T22:13:50Z peer=192.0.2.1 kind=udp-echo duration=2.000s bytes=6400 "
              "rate=0.03Mbit/s first=2023-11-14T22:13:20Z last=2023-11-14T22:13:22Z end=idle");
    const auto j = nlohmann::json::parse(jsonProva(p, 3, quando));
    EXPECT_EQ(j.at("end"), "idle");
    EXPECT_EQ(j.at("first_datagram"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(j.at("last_datagram"), "2023-11-14T22:13:22Z");
    // A record built without arrival times must leave the key out altogether, not write it as null
    // or as the epoch.
    EXPECT_FALSE(
        nlohmann::json::parse(jsonProva({"x", genereProva::tcp, versoProva::download}, 4, quando))
            .contains("first_datagram"));
}

TEST(Registro, JsonLinesCarryEveryField) {
    const auto quando = std::chrono::system_clock::time_point(1'700'000'000s);
    // An end at the limit is written as "cap" here, while the text line for the same end adds
    // nothing. The kind stays "https", with the direction in a field of its own.
    const auto j = nlohmann::json::parse(jsonProva(
        {"2001:db8::1", genereProva::https, versoProva::upload, 2s, 250'000'000, fineProva::limite},
        7, quando));
    EXPECT_EQ(j.at("id"), 7);
    EXPECT_EQ(j.at("peer"), "2001:db8::1");
    EXPECT_EQ(j.at("kind"), "https");
    EXPECT_EQ(j.at("direction"), "upload");
    EXPECT_DOUBLE_EQ(j.at("duration_seconds").get<double>(), 2.0);
    EXPECT_EQ(j.at("bytes"), 250'000'000);
    EXPECT_DOUBLE_EQ(j.at("rate_bits_per_second").get<double>(), 1e9);
    EXPECT_EQ(j.at("end"), "cap");
    EXPECT_EQ(j.at("time"), "2023-11-14T22:13:20Z");

    // The peer holds a byte that is not UTF-8, and the line must still parse. The peer itself is
    // not compared, since it cannot come back as it was.
    const auto r = nlohmann::json::parse(
        jsonRifiuto({"bad\xff", genereProva::tcp, motivoRifiuto::sessioni}, 8, quando));
    EXPECT_EQ(r.at("end"), "refused");
    EXPECT_EQ(r.at("reason"), "max_sessions");
    EXPECT_EQ(r.at("kind"), "tcp");

    const auto e = nlohmann::json::parse(
        jsonSbaglio({"192.0.2.1", genereProva::http, erroreRichiesta::nonTrovato}, 9, quando));
    EXPECT_EQ(e.at("end"), "error");
    EXPECT_EQ(e.at("error"), "not_found");
    EXPECT_EQ(e.at("id"), 9);
}

}  // namespace
