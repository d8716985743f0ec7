/*
 * Checks how a command line becomes an opzioni value, a help listing or an error message. Most
 * tests go through leggi, which fixes the program name and default server, and then compare the
 * outcome, the values and the diagnosis. The listing is checked once against its literal text;
 * after that the shared elenco serves as the expected output for help and for mistakes. Accepted
 * lines are described by what they change from the defaults, refused ones by the first line of
 * their message.
 */
#include "zorarezo/programma/opzioni.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
using namespace zorarezo;
using tipo = esitoOpzioni::tipo;

constexpr std::string_view programma = "/usr/local/bin/zorarezo";
constexpr std::string_view server = "https://speed.example.net";

// With the program and server held constant, the arguments are the sole thing that varies between
// rows, and the diagnoses can be compared with the elenco built from the same two constants.
esitoOpzioni leggi(const std::vector<std::string_view>& argomenti) {
    return leggiOpzioni(programma, argomenti, server);
}

// Brackets mark where each argument begins and ends, so a failure tells [-time][3] from [-time=3]
// and shows an empty argument as [].
std::string mostra(const std::vector<std::string_view>& argomenti) {
    std::string testo;
    for (const auto a : argomenti) testo += "[" + std::string(a) + "]";
    return testo;
}

// Built once from the function under test, so it proves nothing alone; WholeListing ties it to the
// literal text, and the help and mistake tests rest on that.
const std::string elenco = elencoUso(programma, server);

// The options stand in alphabetical order, and those that take a value name its type after the
// option while switches show none. A string default is quoted, a number is not. Adding, renaming
// or rewording an option means editing this text too.
TEST(ElencoUso, WholeListing) {
    EXPECT_EQ(elenco,
              "Usage of /usr/local/bin/zorarezo:\n"
              "  -4\n"
              "    \tuse IPv4 only\n"
              "  -6\n"
              "    \tuse IPv6 only\n"
              "  -cacert string\n"
              "    \tPEM file of the certificates to trust (a self-hosted server's, or its CA)\n"
              "  -download-only\n"
              "    \tmeasure download only\n"
              "  -insecure\n"
              "    \taccept invalid certificates (internal testing)\n"
              "  -json\n"
              "    \tprint the result as JSON\n"
              "  -loaded\n"
              "    \tmeasure latency under load during the throughput test\n"
              "  -mode string\n"
              "    \tauto, tcp, http or udp (default \"auto\")\n"
              "  -pin string\n"
              "    \tsha256//BASE64 of the server's public key (its start line's pin=): trusted "
              "without a CA\n"
              "  -rate int\n"
              "    \tMbit/s to sustain during the UDP test (default 100)\n"
              "  -server string\n"
              "    \ttest server to use (default \"https://speed.example.net\")\n"
              "  -servers string\n"
              "    \tserver list (file, list URL or any server of the fleet): test the nearest "
              "healthy one\n"
              "  -source string\n"
              "    \tlocal IP address to leave from\n"
              "  -streams int\n"
              "    \tparallel connections (0 = automatic)\n"
              "  -time int\n"
              "    \tseconds per direction (default 10)\n"
              "  -upload-only\n"
              "    \tmeasure upload only\n"
              "  -version\n"
              "    \tprint the version and exit\n"
              "  -warmup float\n"
              "    \tseconds to discard at the start (default 2)\n");
}

// A quote inside the server text must come out with a backslash, or the default would seem to end
// early. With an empty server the description runs straight into the line break, so no empty
// (default "") appears.
TEST(ElencoUso, ServerDefaultIsQuotedAndLeftOutWhenEmpty) {
    EXPECT_NE(elencoUso("z", "http://a\"b").find("(default \"http://a\\\"b\")"), std::string::npos);
    const std::string senza = elencoUso("z", "");
    EXPECT_NE(senza.find("  -server string\n    \ttest server to use\n"), std::string::npos);
}

TEST(LeggiOpzioni, NothingGivenKeepsTheDefaults) {
    const auto esito = leggi({});
    EXPECT_EQ(esito.esito, tipo::procedi);
    EXPECT_EQ(esito.diagnosi, "");
    // Only server is filled in by hand, because its default is handed to leggiOpzioni as an
    // argument; the rest must match a freshly made opzioni.
    opzioni atteso;
    atteso.server = std::string(server);
    EXPECT_TRUE(esito.valori == atteso);
}

TEST(LeggiOpzioni, AcceptedCommandLines) {
    struct caso {
        std::vector<std::string_view> argomenti;
        // Each row states just its differences, applied to a fresh set of defaults. Since the
        // whole struct is then compared, an option that also disturbs another field makes its row
        // fail.
        std::function<void(opzioni&)> cambia;  // from the defaults to what is expected
    };
    const caso casi[] = {
        {{"-streams=5"}, [](opzioni& o) { o.flussi = 5; }},
        {{"--time", "3"}, [](opzioni& o) { o.tempo = 3; }},
        {{"-streams", "-5"}, [](opzioni& o) { o.flussi = -5; }},
        {{"-rate=0b1010", "--streams=0x10"},
         [](opzioni& o) {
             // Integer options take the same base prefixes as leggiIntero: 0b1010 is 8 + 2 = 10
             // and 0x10 is 16.
             o.banda = 10;
             o.flussi = 16;
         }},
        {{"-warmup", "0.5"}, [](opzioni& o) { o.riscaldamento = 0.5; }},
        {{"--warmup=0x1p-2"}, [](opzioni& o) { o.riscaldamento = 0.25; }},
        {{"-server", "http://localhost:8080/"},
         [](opzioni& o) {
             o.server = "http://localhost:8080/";
             // serverIndicato records that -server was given, which the text in server cannot show
             // when it happens to equal the default.
             o.serverIndicato = true;
         }},
        {{"-server="},
         [](opzioni& o) {
             // An empty value after the equals sign is a value for a string option, and it still
             // counts as naming a server. For a number, as in -time=, it is a parse error.
             o.server = "";
             o.serverIndicato = true;
         }},
        {{"-mode=a=b"}, [](opzioni& o) { o.modo = "a=b"; }},
        // a valued option takes the next argument whatever it looks like
        {{"-mode", "-json"}, [](opzioni& o) { o.modo = "-json"; }},
        {{"-server", "--"},
         [](opzioni& o) {
             // Here "--" is consumed as the value of -server, so it does not end the reading.
             o.server = "--";
             o.serverIndicato = true;
         }},
        // switches
        {{"-json", "--insecure", "-version", "-download-only", "-upload-only"},
         [](opzioni& o) {
             // Asking for download only and upload only together is accepted at this stage, and
             // both switches stay set.
             o.json = o.insicuro = o.versione = o.soloDownload = o.soloUpload = true;
         }},
        {{"-json=false"}, [](opzioni&) {}},
        {{"-json=T", "-insecure=1", "--version=True"},
         [](opzioni& o) { o.json = o.insicuro = o.versione = true; }},
        // the last one wins
        {{"-time", "1", "--time=2"}, [](opzioni& o) { o.tempo = 2; }},
        {{"-json", "-json=0"}, [](opzioni&) {}},
        {{"-mode", "udp", "-mode", "tcp"}, [](opzioni& o) { o.modo = "tcp"; }},
        // reading stops at the first argument that is not an option, and after "--"
        {{"-json", "x", "-time", "5"}, [](opzioni& o) { o.json = true; }},
        {{"--", "-time", "5"}, [](opzioni&) {}},
        {{"-", "-time", "5"}, [](opzioni&) {}},
        {{"", "-time", "5"}, [](opzioni&) {}},
        {{"-time", "5", "--", "-nope"}, [](opzioni& o) { o.tempo = 5; }},
        {{"x", "-h"}, [](opzioni&) {}},
        {{"x", "-nope"}, [](opzioni&) {}},
        // latency under load, with any throughput mode; with -version the version wins
        {{"-loaded"}, [](opzioni& o) { o.carico = true; }},
        {{"--loaded=true", "-mode", "http"},
         [](opzioni& o) {
             o.carico = true;
             o.modo = "http";
         }},
        {{"-loaded", "-mode", "UDP"},
         [](opzioni& o) {
             // modo keeps the text as typed, and capital UDP does not set off the conflict with
             // -loaded that lowercase udp does.
             o.carico = true;
             o.modo = "UDP";
         }},
        {{"-loaded=false", "-mode", "udp"}, [](opzioni& o) { o.modo = "udp"; }},
        {{"-mode", "udp", "-loaded", "-version"},
         [](opzioni& o) {
             // Without -version this pair is refused. With it the line is accepted, and both
             // fields still hold what was read.
             o.modo = "udp";
             o.carico = o.versione = true;
         }},
        // a fleet list; -version answers even beside -server
        {{"-servers", "flotta.json"}, [](opzioni& o) { o.flotta = "flotta.json"; }},
        {{"-servers=http://a", "-server", "http://b", "-version"},
         [](opzioni& o) {
             // The same holds for -server beside -servers: the conflict is passed over when
             // -version is present, though both values are stored.
             o.flotta = "http://a";
             o.server = "http://b";
             o.serverIndicato = o.versione = true;
         }},
        // how to reach the server; values are checked when the run starts
        {{"-cacert", "ca.pem", "-6", "--source=::1", "-pin", "sha256//x"},
         [](opzioni& o) {
             // Option values such as the pin and the source address are stored as plain text, so
             // even sha256//x is accepted here.
             o.pin = "sha256//x";
             o.certificatiCA = "ca.pem";
             o.soloIPv6 = true;
             o.sorgente = "::1";
         }},
        {{"-4", "-source", "nonsense"},
         [](opzioni& o) {
             o.soloIPv4 = true;
             o.sorgente = "nonsense";
         }},
    };
    for (const auto& c : casi) {
        // A new atteso for each row keeps one row's changes from leaking into the next.
        opzioni atteso;
        atteso.server = std::string(server);
        c.cambia(atteso);
        const auto esito = leggi(c.argomenti);
        // On a refusal the diagnosis is printed as well, as it says which argument was turned
        // down.
        EXPECT_EQ(esito.esito, tipo::procedi) << mostra(c.argomenti) << "\n" << esito.diagnosi;
        EXPECT_TRUE(esito.valori == atteso) << mostra(c.argomenti);
        EXPECT_EQ(esito.diagnosi, "") << mostra(c.argomenti);
    }
}

// Help ends the reading where it is met: in -h -nope the unknown option is never reached, whereas
// -nope -h is a mistake. A value attached to it, as in -help=x, is ignored. Options read before
// it, like -time 3, do not prevent it.
TEST(LeggiOpzioni, HelpShowsTheListingAlone) {
    const std::vector<std::vector<std::string_view>> casi = {
        {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-help=x"}, {"-time", "3", "-h"}, {"-h", "-nope"},
    };
    for (const auto& argomenti : casi) {
        const auto esito = leggi(argomenti);
        EXPECT_EQ(esito.esito, tipo::aiuto) << mostra(argomenti);
        // Equality with elenco, rather than a search within it, rules out any message line ahead
        // of the listing.
        EXPECT_EQ(esito.diagnosi, elenco) << mostra(argomenti);
    }
}

TEST(LeggiOpzioni, MistakesNameThemselvesAndShowTheListing) {
    struct caso {
        std::vector<std::string_view> argomenti;
        // Holds the first line alone; the loop below adds the line break and the listing that
        // follow it in the full diagnosis.
        std::string messaggio;
    };
    // Messages name an option with one dash and without its value, however it was typed: --nope=1
    // is reported as -nope. Malformed arguments such as --=x are echoed whole instead. Refused
    // values are quoted with escapes, so a line break inside one shows as \n and the message stays
    // on one line. Conflicts between options give the same text in either order, which means they
    // are judged once all arguments are read; an empty -server= still clashes with -servers,
    // because being named is what counts.
    const caso casi[] = {
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-="}, "bad flag syntax: -="},
        {{"-nope"}, "flag provided but not defined: -nope"},
        {{"--nope=1"}, "flag provided but not defined: -nope"},
        {{"-Json"}, "flag provided but not defined: -Json"},
        {{"-time"}, "flag needs an argument: -time"},
        {{"-json", "--server"}, "flag needs an argument: -server"},
        {{"-time", "x"}, "invalid value \"x\" for flag -time: parse error"},
        {{"-time="}, "invalid value \"\" for flag -time: parse error"},
        {{"-time", "1.5"}, "invalid value \"1.5\" for flag -time: parse error"},
        {{"-time=1\n"}, "invalid value \"1\\n\" for flag -time: parse error"},
        {{"-streams=99999999999999999999"},
         "invalid value \"99999999999999999999\" for flag -streams: value out of range"},
        {{"-rate", "9223372036854775808"},
         "invalid value \"9223372036854775808\" for flag -rate: value out of range"},
        {{"-warmup=1e400"}, "invalid value \"1e400\" for flag -warmup: value out of range"},
        {{"-warmup", "2s"}, "invalid value \"2s\" for flag -warmup: parse error"},
        {{"-json=x"}, "invalid boolean value \"x\" for -json: parse error"},
        {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
        {{"--insecure=yes"}, "invalid boolean value \"yes\" for -insecure: parse error"},
        // the first mistake ends the reading
        {{"-time", "5", "-bad", "-also-bad"}, "flag provided but not defined: -bad"},
        {{"-nope", "-h"}, "flag provided but not defined: -nope"},
        {{"-loaded=maybe"}, "invalid boolean value \"maybe\" for -loaded: parse error"},
        // the UDP test has no load to probe under, whichever comes first
        {{"-loaded", "-mode", "udp"}, "flag -loaded does not apply to the UDP test (-mode udp)"},
        {{"-mode=udp", "--loaded"}, "flag -loaded does not apply to the UDP test (-mode udp)"},
        // one server or a list, even when the server named is the default
        {{"-servers", "f.json", "-server", "https://speed.example.net"},
         "flags -server and -servers do not go together"},
        {{"-server=", "-servers=f.json"}, "flags -server and -servers do not go together"},
        {{"-servers"}, "flag needs an argument: -servers"},
        {{"-4", "-6"}, "flags -4 and -6 do not go together"},
        {{"-6=true", "--4"}, "flags -4 and -6 do not go together"},
        {{"-4=maybe"}, "invalid boolean value \"maybe\" for -4: parse error"},
        {{"-source"}, "flag needs an argument: -source"},
    };
    for (const auto& c : casi) {
        const auto esito = leggi(c.argomenti);
        EXPECT_EQ(esito.esito, tipo::errore) << mostra(c.argomenti);
        // The full text is compared, so both the message and the complete listing after it must
        // match, with a single line break between them.
        EXPECT_EQ(esito.diagnosi, c.messaggio + "\n" + elenco) << mostra(c.argomenti);
    }
}

}  // namespace
