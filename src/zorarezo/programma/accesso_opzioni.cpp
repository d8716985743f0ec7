#include "zorarezo/programma/accesso_opzioni.hpp"

#include "comune/file_sicuro.hpp"
#include "zorarezo/canale/profilo_http.hpp"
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

// libcurl's own form of a pinned key: a SHA-256 hash is 32 bytes, 43 base64 characters
// and one '=' of padding; the last character holds four bits and two zero ones. Anything
// else is refused here, since the library would take a value without "sha256//" for the
// name of a key file to open.
bool formaPin(std::string_view pin) {
    constexpr std::string_view Prefisso = "sha256//";
    constexpr std::string_view Base64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::string_view Finali = "AEIMQUYcgkosw048";
    if (!pin.starts_with(Prefisso)) return false;
    const std::string_view b = pin.substr(Prefisso.size());
    if (b.size() != 44 || b.back() != '=') return false;
    if (Finali.find(b[42]) == std::string_view::npos) return false;
    return b.substr(0, 42).find_first_not_of(Base64) == std::string_view::npos;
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
    if (!o.pin.empty()) {
        if (!formaPin(o.pin)) {
            return sbagliato(o.pin, opzione("pin"),
                             "not sha256// and the base64 of a SHA-256 hash (44 characters)");
        }
        if (!pinVerificabile()) {
            return sbagliato(o.pin, opzione("pin"), "this build's TLS library cannot check a pin");
        }
        via.pin = o.pin;
    }
    return via;
}

}  // namespace zorarezo
