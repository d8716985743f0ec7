/*
 * Decides which Host values are answered and which dashboard link a notification carries. Hosts,
 * allowed names and the listening address are all cut down by soloNome to a bare lower-case name;
 * names are then compared as text and addresses as parsed values, so two spellings of one address
 * match.
 */
#include "sorveglianza/lavori/ospiti.hpp"

#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "comune/indirizzo.hpp"

namespace zorarezo::sorveglianza {
namespace {

std::string minuscolo(std::string_view t) {
    std::string o;
    o.reserve(t.size());
    for (const char c : t) o += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

// The host part of HOST[:PORT] or [V6][:PORT], lower case, without a trailing dot (the
// root's dot names the same host); empty when the port is not digits or brackets are open.
std::string soloNome(std::string_view t) {
    std::string_view nome = t;
    std::string_view porta;
    if (!t.empty() && t.front() == '[') {
        const auto chiusa = t.find(']');
        if (chiusa == std::string_view::npos) return {};
        nome = t.substr(1, chiusa - 1);
        porta = t.substr(chiusa + 1);
        if (!porta.empty() && porta.front() != ':') return {};
    } else if (const auto duePunti = t.rfind(':'); duePunti != std::string_view::npos) {
        // An IPv6 literal needs its brackets: without them, what follows its last colon is taken
        // for the port.
        nome = t.substr(0, duePunti);
        porta = t.substr(duePunti);
    }
    if (!porta.empty()) {
        // Only the colon goes, so "host:" with an empty port is accepted.
        porta.remove_prefix(1);
        for (const char c : porta) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
        }
    }
    if (!nome.empty() && nome.back() == '.') nome.remove_suffix(1);
    return minuscolo(nome);
}

std::optional<boost::asio::ip::address> indirizzoDi(const std::string& nome) {
    boost::system::error_code e;
    // make_address reads literals only and looks no name up, so a host name gives nullopt here.
    const auto a = boost::asio::ip::make_address(nome, e);
    if (e) return std::nullopt;
    return comune::normalizza(a);
}

}  // namespace

bool ospiteAmmesso(std::optional<std::string_view> ospite, bool http10, std::string_view ascolto,
                   std::span<const std::string> nomi) {
    if (!ospite) return http10;
    const auto nome = soloNome(*ospite);
    // This must come before the loop: a malformed entry of nomi is also cut down to an empty text
    // and would match.
    if (nome.empty()) return false;
    if (nome == "localhost") return true;
    for (const auto& n : nomi) {
        if (soloNome(n) == nome) return true;
    }
    const auto a = indirizzoDi(nome);
    if (!a) return false;
    if (a->is_loopback()) return true;
    const auto proprio = indirizzoDi(soloNome(ascolto));
    // A wildcard listening address is no name of this host, so a Host that repeats it is not
    // accepted on that ground.
    return proprio && !proprio->is_unspecified() && *proprio == *a;
}

bool ascoltoSoloLocale(std::string_view ascolto) {
    const auto a = indirizzoDi(soloNome(ascolto));
    return a && a->is_loopback();
}

std::string collegamentoCruscotto(std::string_view ascolto, std::span<const std::string> nomi) {
    const auto a = indirizzoDi(soloNome(ascolto));
    if (!a || a->is_loopback()) return {};
    if (!a->is_unspecified()) return "http://" + std::string(ascolto) + "/";
    if (nomi.empty()) return {};
    const std::string& nome = nomi.front();
    // The search for a port starts at the closing bracket, so the colons inside [V6] are not
    // mistaken for one, while [V6]:8080 is seen to have its own.
    const auto chiusa = nome.rfind(']');
    const bool conPorta =
        nome.find(':', chiusa == std::string::npos ? 0 : chiusa) != std::string::npos;
    // Keeps the colon with the port and relies on ascolto having the form ADDR:PORT.
    const auto porta = ascolto.substr(ascolto.rfind(':'));
    return "http://" + nome + (conPorta ? "" : std::string(porta)) + "/";
}

}  // namespace zorarezo::sorveglianza
