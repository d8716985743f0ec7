#include "zorarezo/programma/accesso_opzioni.hpp"

#include "comune/file_sicuro.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/resa/citazione.hpp"

namespace zorarezo {
namespace {

// The system's whole bundle of trusted roots is a few hundred kilobytes.
constexpr std::size_t MassimoPEMCA = std::size_t{16} << 20;

std::string sbagliato(std::string_view valore, std::string_view opzione, std::string_view perche) {
    return "invalid value " + cita(valore) + " for " + std::string(opzione) + ": " +
           std::string(perche);
}

}  // namespace

std::variant<accesso, std::string> accessoDa(const opzioni& o, std::string_view trattino) {
    const auto nome = [&](std::string_view n) { return std::string(trattino) + std::string(n); };
    // The client's option errors say "for flag -name", a two-dash program's "for --name".
    const auto opzione = [&](std::string_view n) {
        return (trattino == "-" ? "flag " : "") + nome(n);
    };
    accesso via;
    via.famiglia = o.soloIPv4 ? 4 : o.soloIPv6 ? 6 : 0;
    if (!o.sorgente.empty()) {
        const auto famiglia = rete::famigliaIP(o.sorgente);
        if (!famiglia) return sbagliato(o.sorgente, opzione("source"), "not an IP address");
        if (via.famiglia != 0 && *famiglia != via.famiglia) {
            return sbagliato(o.sorgente, opzione("source"),
                             via.famiglia == 4 ? "not IPv4, as " + nome("4") + " asks"
                                               : "not IPv6, as " + nome("6") + " asks");
        }
        via.sorgente = o.sorgente;
    }
    if (!o.certificatiCA.empty()) {
        // Read here, so that a path the library could not use is an option error now
        // rather than a failure to connect at the first handshake.
        auto letto = leggiFileSicuro(o.certificatiCA, MassimoPEMCA);
        if (!letto.errore.empty())
            return sbagliato(o.certificatiCA, opzione("cacert"), letto.errore);
        if (letto.testo.empty()) {
            return sbagliato(o.certificatiCA, opzione("cacert"), "the file is empty");
        }
        via.pemCA = std::move(letto.testo);
    }
    return via;
}

}  // namespace zorarezo
