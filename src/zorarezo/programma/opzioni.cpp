/*
 * Turns command-line arguments into a filled opzioni, or into the text to print in its place. One
 * table ties an option's name to the field it fills, and the field's type decides both how a value
 * is parsed and how the usage listing shows its default. Reading starts from the default values,
 * walks the arguments from the left and assigns as it goes. Conflicts between options are checked
 * only after that walk, so the order they were given in makes no difference. The listing takes its
 * defaults from the same starting values as the reading.
 */
#include "zorarezo/programma/opzioni.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "zorarezo/programma/numeri.hpp"
#include "zorarezo/resa/citazione.hpp"

namespace zorarezo {

namespace {

// Merges several lambdas into one object whose call operators overload each other, so that
// std::visit picks the branch by the type held. Without the using line a call would be ambiguous
// between the bases.
template <class... T>
struct sovraccarico : T... {
    using T::operator()...;
};
// Lets the braces deduce the lambda types, which cannot be written out.
template <class... T>
sovraccarico(T...) -> sovraccarico<T...>;

// The kind of an option is the type of the field it fills: text, integer, float or switch.
using campo = std::variant<std::string opzioni::*, std::int64_t opzioni::*, double opzioni::*,
                           bool opzioni::*>;

struct definizione {
    // Without dashes, compared exactly and in its letter case.
    std::string_view nome;
    campo dove;
    std::string_view aiuto;
};

// The stated size must match the entries: one too many does not compile, one too few leaves a
// blank entry with a null member pointer that the listing would follow. The order is free, since
// lookup is linear and the listing sorts.
const std::array<definizione, 18> definizioni{{
    {"server", &opzioni::server, "test server to use"},
    {"streams", &opzioni::flussi, "parallel connections (0 = automatic)"},
    {"time", &opzioni::tempo, "seconds per direction"},
    {"warmup", &opzioni::riscaldamento, "seconds to discard at the start"},
    {"download-only", &opzioni::soloDownload, "measure download only"},
    {"upload-only", &opzioni::soloUpload, "measure upload only"},
    {"json", &opzioni::json, "print the result as JSON"},
    {"mode", &opzioni::modo, "auto, tcp, http or udp"},
    {"rate", &opzioni::banda, "Mbit/s to sustain during the UDP test"},
    {"insecure", &opzioni::insicuro, "accept invalid certificates (internal testing)"},
    {"version", &opzioni::versione, "print the version and exit"},
    {"loaded", &opzioni::carico, "measure latency under load during the throughput test"},
    {"servers", &opzioni::flotta,
     "server list (file, list URL or any server of the fleet): test the nearest healthy one"},
    {"cacert", &opzioni::certificatiCA,
     "PEM file of the certificates to trust (a self-hosted server's, or its CA)"},
    {"4", &opzioni::soloIPv4, "use IPv4 only"},
    {"6", &opzioni::soloIPv6, "use IPv6 only"},
    {"source", &opzioni::sorgente, "local IP address to leave from"},
    {"pin", &opzioni::pin,
     "sha256//BASE64 of the server's public key (its start line's pin=): trusted without a "
     "CA"},
}};

// Null for an unknown name; otherwise a pointer into the static table, good for the whole run.
const definizione* trova(std::string_view nome) {
    const auto d = std::find_if(definizioni.begin(), definizioni.end(),
                                [&](const definizione& x) { return x.nome == nome; });
    return d == definizioni.end() ? nullptr : &*d;
}

std::string unisci(std::initializer_list<std::string_view> pezzi) {
    std::string testo;
    for (const auto p : pezzi) testo += p;
    return testo;
}

opzioni predefinite(std::string_view serverPredefinito) {
    opzioni o;
    o.server = std::string(serverPredefinito);
    return o;
}

// Assigns the value to the option's field; the message of the mistake when it does not fit.
// A switch without a value is turned on.
std::optional<std::string> assegna(opzioni& o, const definizione& d,
                                   std::optional<std::string_view> valore) {
    // Reads the value without checking it is there, so only the branches that require one may call
    // it.
    const auto sbagliato = [&](erroreNumero e) {
        return unisci({"invalid value ", cita(*valore), " for flag -", d.nome, ": ", descrivi(e)});
    };
    // The text, integer and float branches rely on the caller having supplied a value. A number is
    // stored only once it has parsed, and an option given twice keeps the last value.
    return std::visit(sovraccarico{
                          [&](std::string opzioni::*c) -> std::optional<std::string> {
                              o.*c = std::string(*valore);
                              return std::nullopt;
                          },
                          [&](std::int64_t opzioni::*c) -> std::optional<std::string> {
                              const auto [v, e] = leggiIntero(*valore);
                              if (e != erroreNumero::nessuno) return sbagliato(e);
                              o.*c = v;
                              return std::nullopt;
                          },
                          [&](double opzioni::*c) -> std::optional<std::string> {
                              const auto [v, e] = leggiReale(*valore);
                              if (e != erroreNumero::nessuno) return sbagliato(e);
                              o.*c = v;
                              return std::nullopt;
                          },
                          [&](bool opzioni::*c) -> std::optional<std::string> {
                              // A missing value counts as true, so when the parse fails there is a
                              // value to quote. "-json=false" turns the switch off, while in
                              // "-json false" the second word is a separate argument and ends the
                              // reading.
                              const auto b = valore ? leggiBooleano(*valore) : true;
                              if (!b) {
                                  return unisci({"invalid boolean value ", cita(*valore), " for -",
                                                 d.nome, ": ", descrivi(erroreNumero::sintassi)});
                              }
                              o.*c = *b;
                              return std::nullopt;
                          },
                      },
                      d.dove);
}

}  // namespace

esitoOpzioni leggiOpzioni(std::string_view programma, std::span<const std::string_view> argomenti,
                          std::string_view serverPredefinito) {
    esitoOpzioni esito;
    esito.valori = predefinite(serverPredefinito);
    // Returns a copy of the result, with the fields assigned before the mistake still in it.
    const auto fallisci = [&](std::string messaggio) {
        esito.esito = esitoOpzioni::tipo::errore;
        esito.diagnosi = std::move(messaggio) + "\n" + elencoUso(programma, serverPredefinito);
        return esito;
    };

    // The index advances in the body: once past the option and once more past a value in its own
    // argument. With "-time 5" it goes from 0 to 1, takes "5" and ends at 2.
    for (std::size_t i = 0; i < argomenti.size();) {
        const std::string_view argomento = argomenti[i];
        // An empty argument or a lone "-" ends the reading too; the length test also makes the
        // look at the second character below valid.
        if (argomento.size() < 2 || argomento[0] != '-') break;
        // Must come before the dashes are stripped, or the empty name left would be reported as
        // bad syntax.
        if (argomento == "--") break;
        std::string_view nome = argomento.substr(argomento[1] == '-' ? 2 : 1);
        // "---time" leaves "-time" and "-=5" leaves "=5", both refused here.
        if (nome.empty() || nome[0] == '-' || nome[0] == '=') {
            return fallisci(unisci({"bad flag syntax: ", argomento}));
        }
        ++i;

        std::optional<std::string_view> valore;
        // Only the first '=' splits, so a value may contain more of them, as BASE64 padding does.
        // "-server=" gives an empty value, not a missing one, and does not take the next argument.
        if (const auto uguale = nome.find('='); uguale != std::string_view::npos) {
            valore = nome.substr(uguale + 1);
            nome = nome.substr(0, uguale);
        }
        const definizione* d = trova(nome);
        if (d == nullptr) {
            // Reached only because the table has neither name. A mistake earlier on the line is
            // reported instead, and a later one is never seen.
            if (nome == "help" || nome == "h") {
                esito.esito = esitoOpzioni::tipo::aiuto;
                esito.diagnosi = elencoUso(programma, serverPredefinito);
                return esito;
            }
            return fallisci(unisci({"flag provided but not defined: -", nome}));
        }
        // A valued option takes the next argument whatever it looks like, even "-json".
        if (!valore && !std::holds_alternative<bool opzioni::*>(d->dove)) {
            if (i == argomenti.size()) return fallisci(unisci({"flag needs an argument: -", nome}));
            valore = argomenti[i++];
        }
        if (auto errore = assegna(esito.valori, *d, valore)) return fallisci(std::move(*errore));
        // Set even when the value equals the default: it records that the option was given, which
        // the value alone cannot tell.
        if (d->nome == "server") esito.valori.serverIndicato = true;
    }
    // The UDP test has no throughput load to probe under. -version answers anyway, as it
    // does whatever else is given.
    const opzioni& v = esito.valori;
    if (v.carico && v.modo == "udp" && !v.versione) {
        return fallisci("flag -loaded does not apply to the UDP test (-mode udp)");
    }
    // One server or a list to choose from: given both, which one was meant is a guess.
    if (v.serverIndicato && !v.flotta.empty() && !v.versione) {
        return fallisci("flags -server and -servers do not go together");
    }
    // The values are tested, not mere presence, so "-4=false -6" passes.
    if (v.soloIPv4 && v.soloIPv6 && !v.versione) {
        return fallisci("flags -4 and -6 do not go together");
    }
    return esito;
}

std::string elencoUso(std::string_view programma, std::string_view serverPredefinito) {
    const opzioni base = predefinite(serverPredefinito);
    // Pointers are sorted because the table itself is constant.
    std::array<const definizione*, definizioni.size()> ordinate;
    std::transform(definizioni.begin(), definizioni.end(), ordinate.begin(),
                   [](const definizione& d) { return &d; });
    // Digits sort before letters, so -4 and -6 come first, and "server" precedes "servers".
    std::sort(ordinate.begin(), ordinate.end(),
              [](const definizione* a, const definizione* b) { return a->nome < b->nome; });

    std::string testo = unisci({"Usage of ", programma, ":\n"});
    for (const definizione* d : ordinate) {
        struct resa {
            std::string_view tipo;
            std::string predefinito;  // as printed; empty when it is the kind's zero value
        };
        // The branches must agree on one return type, hence the local struct. The default time of
        // 10 is shown as "(default 10)", while the 0 of streams becomes an empty text and is left
        // out.
        const resa r =
            std::visit(sovraccarico{
                           [&](std::string opzioni::*c) {
                               const std::string& v = base.*c;
                               return resa{"string", v.empty() ? std::string() : cita(v)};
                           },
                           [&](std::int64_t opzioni::*c) {
                               const std::string v = std::to_string(base.*c);
                               return resa{"int", v == "0" ? std::string() : v};
                           },
                           [&](double opzioni::*c) {
                               const std::string v = formattaReale(base.*c);
                               return resa{"float", v == "0" ? std::string() : v};
                           },
                           [&](bool opzioni::*c) {
                               // A switch has no type word, since it needs no value.
                               return resa{"", base.*c ? std::string("true") : std::string()};
                           },
                       },
                       d->dove);
        testo += "  -";
        testo += d->nome;
        if (!r.tipo.empty()) testo += unisci({" ", r.tipo});
        testo += "\n    \t";
        testo += d->aiuto;
        if (!r.predefinito.empty()) testo += unisci({" (default ", r.predefinito, ")"});
        testo += '\n';
    }
    return testo;
}

}  // namespace zorarezo
