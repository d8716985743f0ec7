/*
 * Feeds literal argument lists to the watcher's option parser and checks the value that comes
 * back. That value is a variant holding the filled options, an error with its message, or a
 * request for help. Accepted lines are unpacked with std::get, which throws on another
 * alternative, so an unexpected refusal fails the test; refused ones go through a helper that
 * takes out the message. The remaining tests look for option names in the help text and split
 * command strings into words. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorveglianza/servizio/opzioni_sorveglianza.hpp"
#include "zorarezo/programma/accesso_opzioni.hpp"

namespace zorarezo::sorveglianza {
namespace {

// The lists hold what follows the program name. Their views point at string literals, so they stay
// valid after the vector is gone.
esitoOpzioni leggi(std::vector<std::string_view> a) {
    return leggiOpzioni(a);
}

// Gives an empty string when the line was accepted or help was asked for; a search for a message
// fragment then finds nothing and the test fails.
std::string errore(std::vector<std::string_view> a) {
    const auto e = leggi(std::move(a));
    // p points into e, so the message is copied into the returned string before e goes away.
    const auto* p = std::get_if<erroreOpzioni>(&e);
    return p ? p->messaggio : "";
}

TEST(OpzioniSorveglianza, DefaultsAndEveryOptionReachItsField) {
    const auto base = std::get<opzioniSorveglianza>(leggi({"--server", "http://a"}));
    EXPECT_EQ(base.ogni, std::chrono::hours(1));
    // Without --jitter the method still supplies a value, 6 minutes for the one-hour default
    // period.
    EXPECT_EQ(base.scartoEffettivo(), std::chrono::minutes(6));
    EXPECT_TRUE(base.prova.carico);
    EXPECT_EQ(base.dopo, (proporzione{3, 5}));
    EXPECT_EQ(base.ascolto, "127.0.0.1:8090");
    EXPECT_EQ(base.giorni, 365);

    // Both spellings, --name value and --name=value, are mixed in one line. --server, --allow-host
    // and --alert are repeated, and their values must add up in order instead of the last one
    // winning.
    const auto o = std::get<opzioniSorveglianza>(leggi({"--server",
                                                        "http://a",
                                                        "--server=http://b",
                                                        "--streams",
                                                        "4",
                                                        "--time=5",
                                                        "--warmup",
                                                        "0.5",
                                                        "--mode",
                                                        "tcp",
                                                        "--insecure",
                                                        "--loaded",
                                                        "off",
                                                        "--every",
                                                        "30m",
                                                        "--jitter",
                                                        "0s",
                                                        "--once",
                                                        "--database",
                                                        "postgresql://u@/db",
                                                        "--listen",
                                                        "127.0.0.1:0",
                                                        "--allow-host",
                                                        "watch.lan",
                                                        "--allow-host",
                                                        "proxy.example:8443",
                                                        "--alert",
                                                        "download_mbit<200",
                                                        "--alert",
                                                        "latenza_media_ms >= 30",
                                                        "--alert-after",
                                                        "2/4",
                                                        "--alert-on-failure",
                                                        "1/1",
                                                        "--webhook",
                                                        "http://127.0.0.1:1/h",
                                                        "--webhook-format",
                                                        "ntfy",
                                                        "--exec",
                                                        "notify --tag 'line down'",
                                                        "--budget",
                                                        "2.5",
                                                        "--busy",
                                                        "20",
                                                        "--busy-wait",
                                                        "5m",
                                                        "--keep",
                                                        "30",
                                                        "--name",
                                                        "casa"}));
    // The flag in a serie tells a plain server (false) from a list given with --servers (true).
    EXPECT_EQ(o.sorvegliate, (std::vector<serie>{{"http://a", false}, {"http://b", false}}));
    EXPECT_EQ(o.prova.flussi, 4);
    EXPECT_EQ(o.prova.tempo, 5);
    // 0.5 has an exact binary form, so comparing with == holds.
    EXPECT_EQ(o.prova.riscaldamento, 0.5);
    EXPECT_EQ(o.prova.modo, "tcp");
    EXPECT_TRUE(o.prova.insicuro);
    EXPECT_FALSE(o.prova.carico);
    EXPECT_EQ(o.ogni, std::chrono::minutes(30));
    // An explicit zero must stay zero and not be taken for a missing option, which would bring the
    // default back.
    EXPECT_EQ(o.scartoEffettivo(), std::chrono::seconds(0));
    EXPECT_TRUE(o.unaVolta);
    EXPECT_EQ(o.database, "postgresql://u@/db");
    EXPECT_EQ(o.ascolto, "127.0.0.1:0");
    EXPECT_EQ(o.nomiAmmessi, (std::vector<std::string>{"watch.lan", "proxy.example:8443"}));
    // The next line indexes the second rule, so a wrong count has to stop the test here.
    ASSERT_EQ(o.allarmi.size(), 2u);
    // The second rule is written with blanks around its operator. Reading just the > would leave
    // "= 30" where the number belongs.
    EXPECT_EQ(o.allarmi[1].c, confronto::maggioreUguale);
    EXPECT_EQ(o.dopo, (proporzione{2, 4}));
    EXPECT_EQ(o.suGuasto, (proporzione{1, 1}));
    EXPECT_EQ(o.webhook.size(), 1u);
    EXPECT_EQ(o.formatoNotifiche, formatoWebhook::ntfy);
    // Quotes group words and are then dropped, so "line down" arrives as a single argument. at()
    // throws if no command was stored.
    EXPECT_EQ(o.comandi.at(0), (std::vector<std::string>{"notify", "--tag", "line down"}));
    // The option counts in units of 10^9 bytes: 2.5 gives 2,500,000,000, where units of 2^30 would
    // give 2,684,354,560.
    EXPECT_EQ(o.budgetByte, 2'500'000'000);
    EXPECT_EQ(o.occupatoMbit, 20.0);
    EXPECT_EQ(o.attesaOccupata, std::chrono::minutes(5));
    EXPECT_EQ(o.giorni, 30);
    EXPECT_EQ(o.nome, "casa");
}

TEST(OpzioniSorveglianza, FleetListsAndAccessReachTheirFields) {
    const auto o = std::get<opzioniSorveglianza>(
        leggi({"--server", "http://a", "--servers", "http://flotta/", "--servers=elenco.json",
               "--4", "--source", "127.0.0.2", "--cacert", "/dev/null", "--pin",
               "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}));
    // A list is a series of its own beside the plain servers, in the order given.
    EXPECT_EQ(
        o.sorvegliate,
        (std::vector<serie>{{"http://a", false}, {"http://flotta/", true}, {"elenco.json", true}}));
    // --4 sets one flag and leaves the other alone. Giving both options is an error, tested in
    // MistakesAreNamed.
    EXPECT_TRUE(o.prova.soloIPv4);
    EXPECT_FALSE(o.prova.soloIPv6);
    EXPECT_EQ(o.prova.sorgente, "127.0.0.2");
    EXPECT_EQ(o.prova.certificatiCA, "/dev/null");
    EXPECT_EQ(o.prova.pin, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // The pin is checked where the client's is, naming the watcher's own option.
    opzioni soloPin;
    // The pin is the one field set here, so when the second call below refuses, the changed pin is
    // the cause.
    soloPin.pin = o.prova.pin;
    // The second argument is the prefix for option names in messages; with "--" a refusal speaks
    // of --pin.
    const auto via = accessoDa(soloPin, "--");
    // Asserted first, since std::get on the other alternative would throw in place of a readable
    // failure.
    ASSERT_TRUE(std::holds_alternative<accesso>(via));
    EXPECT_EQ(std::get<accesso>(via).pin, o.prova.pin);
    // The prefix is right, but five characters cannot carry a SHA-256 digest, which takes 44 in
    // base64.
    soloPin.pin = "sha256//corto";
    const auto rifiuto = accessoDa(soloPin, "--");
    ASSERT_TRUE(std::holds_alternative<std::string>(rifiuto));
    EXPECT_NE(std::get<std::string>(rifiuto).find("for --pin"), std::string::npos)
        << std::get<std::string>(rifiuto);
    // A list alone is enough: the parser's demand for a server is met by --servers too.
    EXPECT_TRUE(std::get<opzioniSorveglianza>(leggi({"--servers", "x", "--6"})).prova.soloIPv6);
}

TEST(OpzioniSorveglianza, MistakesAreNamed) {
    struct caso {
        std::vector<std::string_view> argomenti;
        // Matched as a substring, so the rest of the message can be reworded without touching the
        // test.
        std::string frammento;
    };
    // Apart from the cases about a missing or empty server, each line carries a valid --server, so
    // that the mistake under test is the one reported. Limits are tried at their edge: a jitter of
    // 10s with --every 10s is refused, as is a warm-up of 2 with --time 2. In M/N, 6/5 fails
    // because M exceeds N and 0/5 because M is zero. Duplicates are found across --server and
    // --servers, and also when another server stands between them.
    const std::vector<caso> casi = {
        {{}, "at least one --server"},
        {{"--server"}, "needs a value"},
        {{"--server", "http://a", "--bogus"}, "unknown option --bogus"},
        {{"--server", "http://a", "--server", "http://b", "--server", "http://a"},
         "http://a is given twice"},
        {{"--server", "http://a", "--servers", "http://a"}, "http://a is given twice"},
        {{"--server", "http://a", "posizionale"}, "unexpected argument"},
        {{"--server", "http://a", "--once=yes"}, "takes no value"},
        {{"--server", "http://a", "--every", "0s"}, "--every"},
        {{"--server", "http://a", "--every", "10"}, "--every"},
        {{"--server", "http://a", "--every", "10s", "--jitter", "10s"}, "shorter than --every"},
        {{"--server", "http://a", "--cron", "* * * *"}, "five fields"},
        {{"--server", "http://a", "--cron", "61 * * * *"}, "minute"},
        {{"--server", "http://a", "--cron", "0 * * * *", "--every", "1h"}, "--cron goes"},
        {{"--server", "http://a", "--alert", "velocita<3"}, "unknown figure"},
        {{"--server", "http://a", "--alert", "download_mbit<"}, "expected a number"},
        {{"--server", "http://a", "--alert-after", "6/5"}, "M/N"},
        {{"--server", "http://a", "--alert-after", "0/5"}, "M/N"},
        {{"--server", "http://a", "--budget", "-1"}, "--budget"},
        {{"--server", "http://a", "--budget", "nan"}, "--budget"},
        {{"--server", "http://a", "--loaded", "yes"}, "on or off"},
        {{"--server", "http://a", "--mode", "quic"}, "--mode"},
        {{"--server", "http://a", "--exec", "a 'b"}, "--exec"},
        {{"--server", "http://a", "--webhook-format", "teams"},
         "invalid value \"teams\" for --webhook-format: expected json, slack, discord, ntfy or "
         "text"},
        {{"--server", "http://a", "--webhook-format", "JSON"}, "--webhook-format"},
        {{"--server", "http://a", "--time", "2", "--warmup", "2"}, "--warmup"},
        {{"--servers"}, "needs a value"},
        {{"--servers", ""}, "--servers"},
        {{"--server", "http://a", "--allow-host", ""}, "--allow-host"},
        {{"--server", "http://a", "--allow-host", "http://watch.lan/"}, "expected a host name"},
        {{"--server", "http://a", "--4", "--6"}, "--4 and --6"},
    };
    for (const auto& c : casi) {
        // The second call to errore runs just when the check fails, because the streamed part is
        // not evaluated otherwise.
        EXPECT_NE(errore(c.argomenti).find(c.frammento), std::string::npos)
            << c.frammento << " / got: " << errore(c.argomenti);
    }
}

TEST(OpzioniSorveglianza, HelpAndVersionNeedNoServer) {
    // --help comes back as its own alternative, while --version is a flag inside the options. With
    // --version the list of servers can therefore be empty, so code using the options has to look
    // at the flag first.
    EXPECT_TRUE(std::holds_alternative<richiestaAiuto>(leggi({"--help"})));
    EXPECT_TRUE(std::get<opzioniSorveglianza>(leggi({"--version"})).versione);
    // The listing is made from the same table the parser reads: every option appears.
    const std::string aiuto = testoAiuto();
    // The trailing blank in "--alert " and "--busy " keeps a longer name such as --alert-after
    // from satisfying the search for the shorter one.
    for (const char* nome : {"--server",      "--streams",
                             "--time",        "--warmup",
                             "--mode",        "--insecure",
                             "--loaded",      "--every",
                             "--jitter",      "--cron",
                             "--once",        "--database",
                             "--listen",      "--alert ",
                             "--alert-after", "--alert-on-failure",
                             "--webhook",     "--exec",
                             "--budget",      "--busy ",
                             "--keep",        "--name",
                             "--version",     "--servers",
                             "--cacert",      "--4 ",
                             "--6 ",          "--source",
                             "--allow-host",  "--webhook-format",
                             "--pin"}) {
        EXPECT_NE(aiuto.find(nome), std::string::npos) << nome;
    }
}

TEST(OpzioniSorveglianza, CommandsSplitWithoutAShell) {
    struct caso {
        std::string_view testo;
        // No value means the text is refused: it holds no word, or a quote is left open.
        std::optional<std::vector<std::string>> atteso;
    };
    // A run of blanks is one separator, single quotes protect a double one, and an empty pair of
    // quotes is still a word, so the third case yields three. $HOME and ; pass through unchanged
    // since no shell reads them.
    const std::vector<caso> casi = {
        {"a b  c", std::vector<std::string>{"a", "b", "c"}},
        {"a \"b c\" d", std::vector<std::string>{"a", "b c", "d"}},
        {"a 'x\"y' ''", std::vector<std::string>{"a", "x\"y", ""}},
        {"echo $HOME;rm", std::vector<std::string>{"echo", "$HOME;rm"}},
        {"   ", std::nullopt},
        {"a \"b", std::nullopt},
    };
    for (const auto& c : casi) EXPECT_EQ(dividiComando(c.testo), c.atteso) << c.testo;
}

}  // namespace
}  // namespace zorarezo::sorveglianza
