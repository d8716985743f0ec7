/*
 * Decides whether a request may receive a token, from the browser mark and the Host header. A
 * browser's request is refused first, whatever its Host; then the host, stripped of its port, must
 * be an IP literal or match a listed name, unless the list is empty.
 */
#include "server/decisioni/gettone_ammesso.hpp"

#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace zorarezo::server {
namespace {

bool ugualiSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char, and a header may carry
        // bytes above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "name:8080" → "name", "[::1]:8080" → "::1"; a trailing dot of a fully qualified name
// names the same host.
std::string_view senzaPorta(std::string_view ospite) {
    if (ospite.starts_with('[')) {
        const auto chiusa = ospite.find(']');
        // A bracket left open yields an empty name, which gettoneAmmesso refuses.
        return chiusa == std::string_view::npos ? std::string_view{} : ospite.substr(1, chiusa - 1);
    }
    if (const auto duePunti = ospite.rfind(':'); duePunti != std::string_view::npos) {
        ospite = ospite.substr(0, duePunti);
    }
    // The port goes first because the dot stands before it: "name.:8080" becomes "name." and then
    // "name".
    if (ospite.ends_with('.')) {
        ospite.remove_suffix(1);
    }
    return ospite;
}

bool letteraleIP(std::string_view nome) {
    boost::system::error_code errore;
    boost::asio::ip::make_address(std::string(nome), errore);
    return !errore;
}

}  // namespace

bool intestazioneBrowser(std::string_view nome) {
    constexpr std::string_view SecFetch = "sec-fetch-";
    return ugualiSenzaMaiuscole(nome, "origin") ||
           (nome.size() >= SecFetch.size() &&
            ugualiSenzaMaiuscole(nome.substr(0, SecFetch.size()), SecFetch));
}

bool gettoneAmmesso(const richiestaInfo& r, std::span<const std::string> nomi) {
    if (r.daBrowser) {
        return false;
    }
    if (nomi.empty()) {
        return true;
    }
    const auto nome = senzaPorta(r.ospite);
    if (nome.empty()) {
        return false;
    }
    // DNS rebinding works through a name, so a literal address in Host needs no entry in the list.
    if (letteraleIP(nome)) {
        return true;
    }
    for (const auto& ammesso : nomi) {
        if (ugualiSenzaMaiuscole(nome, senzaPorta(ammesso))) {
            return true;
        }
    }
    return false;
}

}  // namespace zorarezo::server
