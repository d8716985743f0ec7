#include <gtest/gtest.h>

#include "server/servizio/opzioni_server.hpp"

namespace {

using namespace zorarezo::server;
using namespace std::chrono_literals;

esitoOpzioni leggi(std::vector<std::string_view> a) {
    return leggiOpzioni(a);
}

// A command line written one option a line, each with its value when it takes one.
std::vector<std::string_view> inRiga(
    std::initializer_list<std::initializer_list<std::string_view>> opzioni) {
    std::vector<std::string_view> argomenti;
    for (const auto& o : opzioni) argomenti.insert(argomenti.end(), o.begin(), o.end());
    return argomenti;
}

TEST(Opzioni, DefaultsMakeALocalDemo) {
    const auto o = std::get<opzioniServer>(leggi({}));
    EXPECT_EQ(o.portaHTTP, 8080);
    EXPECT_FALSE(o.portaHTTPS.has_value());
    EXPECT_EQ(o.portaGrezza, 8081);
    EXPECT_TRUE(o.ascolto.empty());
    EXPECT_FALSE(o.scaricamentoSenzaGettone) << "tokenless UDP downloads are a reflection risk";
}

TEST(Opzioni, BothSpellingsAndEveryKindOfValue) {
    const auto o = std::get<opzioniServer>(leggi(inRiga({
        {"--http-port=0"},
        {"--https-port", "8443"},
        {"--raw-port", "off"},
        {"--name=a=b"},
        {"--max-duration", "2.5"},
        {"--max-udp-rate=0.5"},
        {"--max-sessions", "7"},
        {"--idle-timeout", "0.25"},
        {"--drain-timeout", "0"},
        {"--listen", "::1"},
        {"--token-secret-file", "/etc/s"},
        {"--tokenless-udp-download=on"},
        {"--udp-reply-rate", "12.5"},
    })));
    EXPECT_EQ(o.portaHTTP, 0);
    EXPECT_EQ(o.portaHTTPS, 8443);
    EXPECT_FALSE(o.portaGrezza.has_value());
    EXPECT_EQ(o.nome, "a=b");  // only the first '=' splits
    EXPECT_EQ(o.durataMassima, 2500ms);
    EXPECT_DOUBLE_EQ(o.udpMassimoMbit, 0.5);
    EXPECT_EQ(o.sessioniMassime, 7);
    EXPECT_EQ(o.attesaInattiva, 250ms);
    EXPECT_EQ(o.attesaDrenaggio, 0ms);
    EXPECT_EQ(o.ascolto, "::1");
    EXPECT_EQ(o.fileSegreto, "/etc/s");
    EXPECT_TRUE(o.scaricamentoSenzaGettone);
    EXPECT_DOUBLE_EQ(o.risposteAlSecondo, 12.5);
}

TEST(Opzioni, PlacesPaceTokensAndLogs) {
    const auto predefinite = std::get<opzioniServer>(leggi({}));
    EXPECT_EQ(predefinite.attesaRiposo, 5s);
    EXPECT_EQ(predefinite.ritmoMinimoBit, 8000u);
    EXPECT_EQ(predefinite.finestraRitmo, 5s);
    EXPECT_EQ(predefinite.prefissoIPv6, 64u);
    EXPECT_TRUE(predefinite.nomiOspite.empty());
    EXPECT_EQ(predefinite.livello, livelloLog::info);

    const auto o = std::get<opzioniServer>(
        leggi({"--keepalive-idle", "0.5", "--min-rate", "0", "--min-rate-window=2", "--ipv6-prefix",
               "48", "--host-name", "a.example", "--host-name=b.example", "--log-level", "debug",
               "--metrics", "127.0.0.1:9464", "--metrics", "off"}));
    EXPECT_EQ(o.attesaRiposo, 500ms);
    EXPECT_EQ(o.ritmoMinimoBit, 0u);
    EXPECT_EQ(o.finestraRitmo, 2s);
    EXPECT_EQ(o.prefissoIPv6, 48u);
    EXPECT_EQ(o.nomiOspite, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(o.livello, livelloLog::debug);
    EXPECT_FALSE(o.metriche.has_value()) << "the packaged unit's --metrics can be turned off";
    EXPECT_EQ(std::get<opzioniServer>(leggi({"--min-rate", "1.5"})).ritmoMinimoBit, 1500u);
}

TEST(Opzioni, ErrorsNameTheProblem) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> casi = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--http-port"}, "needs a value"},
        {{"--http-port", "65536"}, "--http-port"},
        {{"--raw-port", "-1"}, "--raw-port"},
        {{"--max-duration", "0"}, "--max-duration"},
        {{"--max-duration", "nan"}, "--max-duration"},
        {{"--max-duration", "1e9"}, "--max-duration"},
        {{"--max-sessions", "0"}, "--max-sessions"},
        {{"--max-sessions", "3x"}, "--max-sessions"},
        {{"--max-udp-rate", "-5"}, "--max-udp-rate"},
        {{"--cert", "c.pem", "--https-port", "1"}, "go together"},
        {{"--cert", "c.pem", "--key", "k.pem"}, "need --https-port"},
        {{"--cert-out", "o.pem", "--cert", "c.pem", "--key", "k.pem", "--https-port", "1"},
         "not with --cert"},
        {{"--cert-out", "o.pem"}, "--cert-out needs --https-port"},
        {{"stray"}, "unexpected argument"},
        {{"--tokenless-udp-download", "yes"}, "--tokenless-udp-download"},
        {{"--udp-reply-rate", "0.5"}, "--udp-reply-rate"},
        {{"--web", "1"}, "--web"},
        {{"--keepalive-idle", "0"}, "--keepalive-idle"},
        {{"--min-rate", "-1"}, "--min-rate"},
        {{"--min-rate-window", "0"}, "--min-rate-window"},
        {{"--ipv6-prefix", "0"}, "--ipv6-prefix"},
        {{"--ipv6-prefix", "129"}, "--ipv6-prefix"},
        {{"--host-name", ""}, "--host-name"},
        {{"--log-level", "loud"}, "--log-level"},
        {{"--metrics", "of"}, "--metrics"},
    };
    for (const auto& [argomenti, frammento] : casi) {
        const auto e = leggi(argomenti);
        ASSERT_TRUE(std::holds_alternative<erroreOpzioni>(e)) << argomenti[0];
        EXPECT_NE(std::get<erroreOpzioni>(e).messaggio.find(frammento), std::string::npos)
            << std::get<erroreOpzioni>(e).messaggio;
    }
}

TEST(Opzioni, HelpWinsAndListsDefaults) {
    EXPECT_TRUE(std::holds_alternative<richiestaAiuto>(leggi({"--http-port", "1", "--help"})));
    EXPECT_TRUE(std::holds_alternative<richiestaVersione>(leggi({"--version"})));
    const std::string testo = testoAiuto();
    EXPECT_NE(testo.find("--raw-port N|off"), std::string::npos);
    EXPECT_NE(testo.find("(default: 8081)"), std::string::npos);
    EXPECT_NE(testo.find("(default: 60)"), std::string::npos);
}

}  // namespace

namespace {

// Which scraper addresses --metrics-allow lets in: prefixes cut mid-byte, IPv4 clients
// reaching a dual-stack socket, families that never match each other.
TEST(Opzioni, MetricsAllowMatchesByPrefix) {
    const auto o =
        std::get<opzioniServer>(leggi({"--metrics-allow", "10.1.2.0/23", "--metrics-allow",
                                       "2001:db8::/32", "--metrics-allow=192.0.2.7"}));
    ASSERT_EQ(o.metricheAmmesse.size(), 3u);
    struct caso {
        const char* indirizzo;
        bool ammesso;
    };
    for (const auto& c : std::vector<caso>{{"10.1.3.255", true},
                                           {"10.1.4.0", false},
                                           {"::ffff:10.1.2.9", true},
                                           {"192.0.2.7", true},
                                           {"192.0.2.8", false},
                                           {"2001:db8:ffff::1", true},
                                           {"2001:db9::1", false},
                                           {"::ffff:2001:db8", false}}) {
        EXPECT_EQ(ammesso(boost::asio::ip::make_address(c.indirizzo), o.metricheAmmesse), c.ammesso)
            << c.indirizzo;
    }
    EXPECT_TRUE(ammesso(boost::asio::ip::make_address("203.0.113.1"), {})) << "none given: all";
    for (const auto sbagliato : {"10.0.0.0/33", "::/129", "10.0.0.0/", "name/8", "10.0.0.0/8x"}) {
        EXPECT_TRUE(std::holds_alternative<erroreOpzioni>(leggi({"--metrics-allow", sbagliato})))
            << sbagliato;
    }
}

}  // namespace
