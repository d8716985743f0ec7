// The headers of an information request and the operator's --host-name list, as the
// session hands them to the decision on the UDP token. Lines of the input: the Host
// header, then the names the operator gave, an empty line, then header names. Whatever
// they hold, a browser's request never gets a token, a server that names no host gives one
// to every other request, and neither the letter case of the Host nor its port changes
// the answer.
#include "server/decisioni/gettone_ammesso.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zorarezo::server;

std::vector<std::string_view> righe(std::string_view testo) {
    std::vector<std::string_view> v;
    for (std::size_t inizio = 0; inizio <= testo.size();) {
        const auto fine = std::min(testo.find('\n', inizio), testo.size());
        v.push_back(testo.substr(inizio, fine - inizio));
        inizio = fine + 1;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto parti = righe(testo);
    const std::string_view ospite = parti.front();
    std::vector<std::string> nomi;
    richiestaInfo r{false, ospite};
    bool intestazioni = false;
    for (std::size_t i = 1; i < parti.size(); ++i) {
        if (!intestazioni && parti[i].empty()) {
            intestazioni = true;
        } else if (intestazioni) {
            r.daBrowser = r.daBrowser || intestazioneBrowser(parti[i]);
        } else {
            nomi.emplace_back(parti[i]);
        }
    }
    const bool dato = gettoneAmmesso(r, nomi);
    if (r.daBrowser && dato) {
        std::abort();
    }
    if (!r.daBrowser && nomi.empty() && !dato) {
        std::abort();
    }
    std::string maiuscolo(ospite);
    std::transform(maiuscolo.begin(), maiuscolo.end(), maiuscolo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (gettoneAmmesso({r.daBrowser, maiuscolo}, nomi) != dato) {
        std::abort();
    }
    // A port after a plain name (no colon of its own, no brackets) names the same host.
    if (!ospite.empty() && ospite.find_first_of(":[]") == std::string_view::npos &&
        gettoneAmmesso({r.daBrowser, std::string(ospite) + ":8080"}, nomi) != dato) {
        std::abort();
    }
    return 0;
}
