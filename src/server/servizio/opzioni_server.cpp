/*
 * Turns the command line into an opzioniServer, a request for help or version, or an error text.
 * The table in voci holds one entry per option, ending in a setter that writes the value into the
 * options and returns nullopt, or an error text if it refuses the value. leggiOpzioni runs the
 * arguments through that table and then checks combinations with controllaInsieme. testoAiuto
 * prints the same table, so an option added there reaches both parsing and help.
 */
#include "server/servizio/opzioni_server.hpp"

#include <boost/asio/ip/address.hpp>
#include <cmath>
#include <sstream>
#include <vector>

#include "comune/file_flotta.hpp"
#include "comune/opzioni_lunghe.hpp"
#include "comune/valori_opzioni.hpp"

namespace zorarezo::server {
namespace {

using voce = lunghe::voce<opzioniServer>;
using impostatore = decltype(voce::imposta);
using valore = lunghe::lettori<opzioniServer>;
using lunghe::sbagliato;

// A day is far beyond any sane limit and keeps the arithmetic away from overflow.
impostatore secondi(std::chrono::milliseconds opzioniServer::*campo, std::string_view nome,
                    bool zeroAmmesso) {
    // The third value shuts out the lower bound itself: --max-duration passes zeroAmmesso as false
    // and must be above 0, while --grace passes true and may be 0.
    return valore::secondi(campo, nome, {0, 86400, !zeroAmmesso});
}

// Counts, sizes and a prefix length: none of them means anything at 0.
template <class T>
impostatore conteggio(T opzioniServer::*campo, std::string_view nome, std::int64_t massimo) {
    // T is deduced from the member pointer. Each caller's massimo has to fit the field and its
    // meaning, such as 128 for --ipv6-prefix, the number of bits in an IPv6 address.
    return valore::intero(campo, nome, 1, massimo);
}

// ADDR:PORT, the address in brackets when it is IPv6: [::1]:9464.
impostatore puntoAscolto() {
    // The setter changes o.metriche only for "off" or once address and port have both passed, so a
    // refused value leaves the field as it was.
    return [](opzioniServer& o, std::string_view t) -> std::optional<std::string> {
        if (t == "off") {
            o.metriche.reset();
            return std::nullopt;
        }
        // The last colon marks the port, since an IPv6 address has colons of its own: "[::1]:9464"
        // splits into "[::1]" and "9464". A bare "::1" splits into ":" and "1" and is refused,
        // because ":" is no address.
        const auto duePunti = t.rfind(':');
        const auto errore = [t] {
            return sbagliato("metrics", t, "expected ADDRESS:PORT, e.g. 127.0.0.1:9464");
        };
        if (duePunti == std::string_view::npos) {
            return errore();
        }
        std::string_view indirizzo = t.substr(0, duePunti);
        // make_address wants the address without brackets, so "[::1]" becomes "::1". The size test
        // comes first because front and back must not be called on an empty view, which is what
        // ":9464" leaves here.
        if (indirizzo.size() >= 2 && indirizzo.front() == '[' && indirizzo.back() == ']') {
            indirizzo = indirizzo.substr(1, indirizzo.size() - 2);
        }
        boost::system::error_code e;
        // Called for its error code alone: the field keeps the text, and parsing it here turns a
        // bad address into an option error. This overload reports through e instead of throwing.
        boost::asio::ip::make_address(std::string(indirizzo), e);
        // The range makes the cast to uint16_t below lossless; 65536 would wrap to 0.
        const auto porta = lunghe::leggiIntero(t.substr(duePunti + 1), 0, 65535);
        if (e || !porta) {
            return errore();
        }
        o.metriche = puntoMetriche{std::string(indirizzo), static_cast<std::uint16_t>(*porta)};
        return std::nullopt;
    };
}

// Read here rather than when the first client asks, so that a bad list stops the start
// with an option error instead of surprising a client later.
impostatore fileFlotta() {
    return [](opzioniServer& o, std::string_view t) -> std::optional<std::string> {
        // An empty errore means the list was read. Otherwise its text becomes the reason in the
        // option error and o.flotta is left alone.
        const auto letto = leggiFileFlotta(std::string(t));
        if (!letto.errore.empty()) {
            return sbagliato("fleet", t, letto.errore);
        }
        // What is kept is scriviFlotta's output from the parsed list, not the file's own bytes, so
        // a later edit of the file does not change this value.
        o.flotta = scriviFlotta(letto.server);
        return std::nullopt;
    };
}

// A stream prints whole values bare and fractions short: 10000 ms gives "10" and 1500 ms gives
// "1.5". It keeps six significant digits, which is enough because the result is only shown as a
// default.
std::string inSecondi(std::chrono::milliseconds d) {
    std::ostringstream s;
    s << static_cast<double>(d.count()) / 1000.0;
    return s.str();
}

// Tests whether a port is present, not its value, so a port of 0 prints as "0" and only an empty
// optional as "off".
std::string portaFacoltativa(const std::optional<std::uint16_t>& p) {
    return p ? std::to_string(*p) : "off";
}

// The table is built on the first call and shared afterwards. The language initialises a local
// static once even with several threads, and the reference stays valid until the program ends.
const std::vector<voce>& voci() {
    static const std::vector<voce> tabella = {
        {"listen", "ADDR", "address to listen on",
         [](const opzioniServer&) { return std::string("all interfaces"); },
         valore::testo(&opzioniServer::ascolto)},
        {"http-port", "N", "HTTP port (0: any free port)",
         [](const opzioniServer& o) { return std::to_string(o.portaHTTP); },
         valore::porta(&opzioniServer::portaHTTP, "http-port")},
        {"https-port", "N", "HTTPS port; HTTPS is off unless given",
         [](const opzioniServer& o) { return portaFacoltativa(o.portaHTTPS); },
         valore::porta(&opzioniServer::portaHTTPS, "https-port")},
        {"raw-port", "N|off", "raw TCP and UDP port",
         [](const opzioniServer& o) { return portaFacoltativa(o.portaGrezza); },
         [](opzioniServer& o, std::string_view t) -> std::optional<std::string> {
             // "off" is not a number, so it has to be caught before the port reader sees it.
             if (t == "off") {
                 o.portaGrezza.reset();
                 return std::nullopt;
             }
             // valore::porta returns a setter, which is called at once with the same arguments, so
             // numbers are read just as for the other port options.
             return valore::porta(&opzioniServer::portaGrezza, "raw-port")(o, t);
         }},
        {"cert", "FILE", "PEM certificate chain for HTTPS",
         [](const opzioniServer&) { return std::string("self-signed, made at start"); },
         valore::testo(&opzioniServer::certificato)},
        {"key", "FILE", "PEM private key for HTTPS",
         [](const opzioniServer&) { return std::string("made at start"); },
         valore::testo(&opzioniServer::chiave)},
        {"cert-out", "FILE",
         "write the self-signed certificate made at start to FILE (PEM), for clients' -cacert",
         [](const opzioniServer&) { return std::string("none"); },
         valore::testo(&opzioniServer::certificatoUscita)},
        {"name", "TEXT", "node name reported to clients",
         [](const opzioniServer&) { return std::string("the host name"); },
         valore::testo(&opzioniServer::nome)},
        {"host-name", "NAME",
         "a name the server is reached by (repeatable); when given, a request for another "
         "name that is not an IP address gets no UDP token",
         [](const opzioniServer&) { return std::string("any"); },
         valore::aggiungi(&opzioniServer::nomiOspite, "host-name", "expected a host name")},
        {"max-duration", "SECONDS", "longest test the server runs",
         [](const opzioniServer& o) { return inSecondi(o.durataMassima); },
         secondi(&opzioniServer::durataMassima, "max-duration", false)},
        {"max-udp-rate", "MBITS", "highest UDP download rate in Mbit/s",
         [](const opzioniServer& o) {
             // A stream, because std::to_string would print a floating-point 100 as "100.000000".
             std::ostringstream s;
             s << o.udpMassimoMbit;
             return s.str();
         },
         valore::decimale(&opzioniServer::udpMassimoMbit, "max-udp-rate", {0, 1e6},
                          "expected Mbit/s, e.g. 100")},
        {"max-sessions", "N", "concurrent connections and UDP downloads overall",
         [](const opzioniServer& o) { return std::to_string(o.sessioniMassime); },
         conteggio(&opzioniServer::sessioniMassime, "max-sessions", 1'000'000)},
        {"max-per-address", "N", "concurrent connections and UDP downloads per client address",
         [](const opzioniServer& o) { return std::to_string(o.sessioniPerIndirizzo); },
         conteggio(&opzioniServer::sessioniPerIndirizzo, "max-per-address", 1'000'000)},
        {"max-header", "BYTES", "largest HTTP request header",
         [](const opzioniServer& o) { return std::to_string(o.intestazioneMassima); },
         conteggio(&opzioniServer::intestazioneMassima, "max-header", 1 << 20)},
        {"idle-timeout", "SECONDS",
         "limit on a first request header, a stalled write and a transfer that moves no byte",
         [](const opzioniServer& o) { return inSecondi(o.attesaInattiva); },
         secondi(&opzioniServer::attesaInattiva, "idle-timeout", false)},
        {"keepalive-idle", "SECONDS",
         "limit on a kept-alive connection waiting for its next request; it also gives up its "
         "place to a new connection when places run short",
         [](const opzioniServer& o) { return inSecondi(o.attesaRiposo); },
         secondi(&opzioniServer::attesaRiposo, "keepalive-idle", false)},
        {"min-rate", "KBITS",
         "floor rate of a transfer in kbit/s, over each --min-rate-window; 0: no floor",
         [](const opzioniServer& o) { return std::to_string(o.ritmoMinimoBit / 1000); },
         [](opzioniServer& o, std::string_view t) -> std::optional<std::string> {
             const auto v = lunghe::leggiDecimale(t, {0, 1e7});
             if (!v) {
                 return sbagliato("min-rate", t, "expected kbit/s, e.g. 8, or 0");
             }
             // The option is in kbit/s and the field in bit/s: "8" stores 8000 and "0.5" stores
             // 500. Rounding keeps a product that lands just below a whole number from losing one.
             // The largest input, 1e7, gives 1e10, which needs the 64-bit field.
             o.ritmoMinimoBit = static_cast<std::uint64_t>(std::llround(*v * 1000));
             return std::nullopt;
         }},
        {"min-rate-window", "SECONDS", "the time over which --min-rate is judged",
         [](const opzioniServer& o) { return inSecondi(o.finestraRitmo); },
         secondi(&opzioniServer::finestraRitmo, "min-rate-window", false)},
        {"ipv6-prefix", "BITS", "an IPv6 client counts against --max-per-address by this prefix",
         [](const opzioniServer& o) { return std::to_string(o.prefissoIPv6); },
         conteggio(&opzioniServer::prefissoIPv6, "ipv6-prefix", 128)},
        {"handshake-window", "SECONDS",
         "how long after a TCP connection its address may ask for a UDP download",
         [](const opzioniServer& o) { return inSecondi(o.finestraStretta); },
         secondi(&opzioniServer::finestraStretta, "handshake-window", false)},
        {"drain-timeout", "SECONDS", "how long a raw upload is drained after its closing count",
         [](const opzioniServer& o) { return inSecondi(o.attesaDrenaggio); },
         secondi(&opzioniServer::attesaDrenaggio, "drain-timeout", true)},
        {"grace", "SECONDS", "extra sending time after a raw TCP download",
         [](const opzioniServer& o) { return inSecondi(o.grazia); },
         secondi(&opzioniServer::grazia, "grace", true)},
        {"udp-idle", "SECONDS", "idle time after which a UDP sender's counts are dropped",
         [](const opzioniServer& o) { return inSecondi(o.scadenzaMittenti); },
         secondi(&opzioniServer::scadenzaMittenti, "udp-idle", false)},
        {"max-udp-senders", "N", "UDP senders whose counts are kept at once, per pool",
         [](const opzioniServer& o) { return std::to_string(o.mittentiMassimi); },
         conteggio(&opzioniServer::mittentiMassimi, "max-udp-senders", 1'000'000)},
        {"token-secret-file", "FILE", "key of the UDP tokens: a regular file of 16 to 65536 bytes",
         [](const opzioniServer&) { return std::string("random, made at start"); },
         valore::testo(&opzioniServer::fileSegreto)},
        {"tokenless-udp-download", "on|off",
         "also serve UDP downloads without a token (a reflection risk)",
         [](const opzioniServer& o) {
             return std::string(o.scaricamentoSenzaGettone ? "on" : "off");
         },
         valore::interruttore(&opzioniServer::scaricamentoSenzaGettone, "tokenless-udp-download")},
        {"udp-reply-rate", "N", "UDP echo and count replies per second to one address",
         [](const opzioniServer& o) {
             std::ostringstream s;
             s << o.risposteAlSecondo;
             return s.str();
         },
         valore::decimale(&opzioniServer::risposteAlSecondo, "udp-reply-rate", {1, 1e6},
                          "expected replies a second, at least 1")},
        {"web", "on|off", "serve the browser page at / and its assets under /web/",
         [](const opzioniServer& o) { return std::string(o.paginaWeb ? "on" : "off"); },
         valore::interruttore(&opzioniServer::paginaWeb, "web")},
        {"metrics", "ADDR:PORT|off", "serve Prometheus metrics at /metrics on this address",
         [](const opzioniServer&) { return std::string("off"); }, puntoAscolto()},
        {"metrics-allow", "CIDR",
         "only these networks may connect to the metrics endpoint (repeatable), e.g. "
         "10.0.0.0/8",
         [](const opzioniServer&) { return std::string("any"); },
         [](opzioniServer& o, std::string_view t) -> std::optional<std::string> {
             const auto rete = leggiRete(t);
             if (!rete) {
                 return sbagliato("metrics-allow", t, "expected ADDRESS/BITS, e.g. 10.0.0.0/8");
             }
             // Appends instead of replacing, so each --metrics-allow adds one more network to
             // those given before.
             o.metricheAmmesse.push_back(*rete);
             return std::nullopt;
         }},
        {"log-format", "text|json", "one text line or one JSON object per test",
         [](const opzioniServer& o) {
             // These words must match the names in the setter's list below, or the help would show
             // a default that the option itself refuses.
             return std::string(o.formato == formatoLog::json ? "json" : "text");
         },
         valore::scelta<formatoLog>(&opzioniServer::formato, "log-format",
                                    {{"text", formatoLog::testo}, {"json", formatoLog::json}})},
        {"log-level", "error|info|debug",
         "error: only the server's own messages; info: also finished tests and refusals; "
         "debug: also pings and page assets",
         [](const opzioniServer& o) {
             // Whatever is neither debug nor info prints as "error", so a new level needs a branch
             // here as well as an entry in the list below.
             return std::string(o.livello == livelloLog::debug  ? "debug"
                                : o.livello == livelloLog::info ? "info"
                                                                : "error");
         },
         valore::scelta<livelloLog>(&opzioniServer::livello, "log-level",
                                    {{"error", livelloLog::errore},
                                     {"info", livelloLog::info},
                                     {"debug", livelloLog::debug}})},
        {"drain-time", "SECONDS",
         "on SIGTERM or SIGINT, how long tests in progress may finish before they are cut",
         [](const opzioniServer& o) { return inSecondi(o.drenaggioArresto); },
         secondi(&opzioniServer::drenaggioArresto, "drain-time", true)},
        {"threads", "N", "worker threads",
         [](const opzioniServer&) { return std::string("one per core"); },
         conteggio(&opzioniServer::fili, "threads", 1024)},
        {"fleet", "FILE", "JSON list of this fleet's servers, served at /retemetro/servers",
         [](const opzioniServer&) { return std::string("none"); }, fileFlotta()},
    };
    return tabella;
}

// Checks what a single setter cannot, because an option may come before or after the one it
// depends on. It returns the first conflict found, so the order of the tests decides which message
// the operator sees.
std::optional<std::string> controllaInsieme(const opzioniServer& o) {
    // True when exactly one of the two is set: --cert alone compares false with true and is
    // refused, while both or neither pass.
    if (o.certificato.empty() != o.chiave.empty()) {
        return std::string("--cert and --key go together");
    }
    // Looking at certificato is enough, since the test above has made sure that chiave is set
    // along with it.
    if (!o.certificato.empty() && !o.portaHTTPS) {
        return std::string("--cert and --key need --https-port");
    }
    // The operator's own certificate is already a file of theirs to hand out.
    if (!o.certificatoUscita.empty() && !o.certificato.empty()) {
        return std::string("--cert-out writes the self-signed certificate; not with --cert");
    }
    // The optional is tested for presence, so a port of 0 counts as given.
    if (!o.certificatoUscita.empty() && !o.portaHTTPS) {
        return std::string("--cert-out needs --https-port");
    }
    return std::nullopt;
}

}  // namespace

// Help and version come before the error, so a request for either is answered even if letto also
// carries an error. Combinations are checked last, on options whose values have each been accepted
// on their own.
esitoOpzioni leggiOpzioni(std::span<const std::string_view> argomenti) {
    opzioniServer o;
    auto letto = lunghe::leggi(argomenti, voci(), o, [](std::string_view) {});
    if (letto.domanda == lunghe::chiesta::aiuto) {
        return richiestaAiuto{};
    }
    if (letto.domanda == lunghe::chiesta::versione) {
        return richiestaVersione{};
    }
    if (letto.errore) {
        return erroreOpzioni{std::move(*letto.errore)};
    }
    if (auto errore = controllaInsieme(o)) {
        return erroreOpzioni{std::move(*errore)};
    }
    return o;
}

// A fresh opzioniServer supplies the defaults, so the numbers shown follow its member initialisers
// with no second copy to maintain. Some entries print fixed words instead, such as "one per core"
// for --threads, and those have to be changed by hand along with the behaviour they describe.
std::string testoAiuto() {
    const opzioniServer predefinite;
    std::ostringstream s;
    s << "Usage: zorarezo-server [options]\n\n"
         "A test server for zorarezo: HTTP (and HTTPS) endpoints under /retemetro/, raw TCP\n"
         "streams and UDP tests on the raw port. Options take \"--name value\" or "
         "\"--name=value\".\n\n";
    s << lunghe::elenco(voci(), predefinite, 30);
    return s.str();
}

}  // namespace zorarezo::server
