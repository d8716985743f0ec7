/*
 * Turns fleet-list text into checked entries and back. Reading goes from the size limit to the
 * JSON parse to a check of each entry, then compares a normalised form of its URL with those
 * already accepted; the first failure drops the whole list and returns only the reason. The
 * normalised form serves that comparison alone, so entries keep their URL as written.
 */
#include "comune/flotta.hpp"

#include <nlohmann/json.hpp>

namespace zorarezo {
namespace {

using json = nlohmann::json;

std::string voce(std::size_t i) {
    return "entry " + std::to_string(i + 1) + ": ";
}

// Two spellings of one base URL: a trailing slash and the scheme's and host's letter case
// do not make a second server.
std::string chiaveUrl(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    std::string k(url);
    const auto schema = k.find("://");
    const auto finePadrone = k.find('/', schema == std::string::npos ? 0 : schema + 3);
    for (std::size_t i = 0; i < std::min(finePadrone, k.size()); ++i) {
        if (k[i] >= 'A' && k[i] <= 'Z') k[i] = static_cast<char>(k[i] - 'A' + 'a');
    }
    return k;
}

// A text key: absent leaves the field empty; present, it must be a string.
std::string testoFacoltativo(const json& o, const char* chiave, std::string& errore,
                             std::size_t i) {
    // An absent key and an empty string return the same value, so callers must tell failure by
    // `errore` alone.
    const auto v = o.find(chiave);
    if (v == o.end()) return {};
    if (!v->is_string()) {
        errore = voce(i) + "\"" + chiave + "\" is not a string";
        return {};
    }
    return v->get<std::string>();
}

std::string leggiVoce(const json& o, std::size_t i, voceFlotta& v) {
    if (!o.is_object()) return voce(i) + "not an object";
    std::string errore;
    v.nome = testoFacoltativo(o, "nome", errore, i);
    if (errore.empty()) v.luogo = testoFacoltativo(o, "luogo", errore, i);
    if (!errore.empty()) return errore;
    // Tested apart, because an absent key would come back as an empty string and be reported as a
    // bad URL.
    if (!o.contains("url")) return voce(i) + "no \"url\"";
    v.url = testoFacoltativo(o, "url", errore, i);
    if (!errore.empty()) return errore;
    if (!schemaWeb(v.url)) {
        return voce(i) + "\"url\" is not an http or https URL";
    }
    // The explicit length 5 keeps the NUL in the set; a view built from the bare literal would end
    // before it.
    if (v.url.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos) {
        return voce(i) + "\"url\" holds a space or a control character";
    }
    return {};
}

}  // namespace

bool schemaWeb(std::string_view testo) {
    // Only the text is lower-cased, so the prefixes passed in must be lower case already.
    const auto inizia = [testo](std::string_view prefisso) {
        if (testo.size() < prefisso.size()) return false;
        for (std::size_t i = 0; i < prefisso.size(); ++i) {
            char c = testo[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefisso[i]) return false;
        }
        return true;
    };
    return inizia("http://") || inizia("https://");
}

esitoFlotta leggiFlotta(std::string_view testo) {
    if (testo.size() > MassimoByteFlotta) {
        return {{}, "the list is larger than " + std::to_string(MassimoByteFlotta) + " bytes"};
    }
    json documento;
    try {
        documento = json::parse(testo);
    } catch (const json::exception& e) {
        // The library's own words name the byte and what it expected there.
        return {{}, std::string("not a JSON document: ") + e.what()};
    }
    if (!documento.is_array()) return {{}, "not a JSON array of servers"};
    if (documento.empty()) return {{}, "the list names no server"};
    if (documento.size() > MassimoServerFlotta) {
        return {{}, "more than " + std::to_string(MassimoServerFlotta) + " servers"};
    }
    esitoFlotta esito;
    std::vector<std::string> chiavi;
    for (std::size_t i = 0; i < documento.size(); ++i) {
        voceFlotta v;
        if (auto errore = leggiVoce(documento[i], i, v); !errore.empty()) return {{}, errore};
        auto chiave = chiaveUrl(v.url);
        // Each accepted entry adds one key, so `j` is also that entry's position in the list. The
        // scan is quadratic, but the cap on servers bounds it.
        for (std::size_t j = 0; j < chiavi.size(); ++j) {
            if (chiavi[j] == chiave) {
                return {{}, voce(i) + "\"url\" is already entry " + std::to_string(j + 1)};
            }
        }
        chiavi.push_back(std::move(chiave));
        esito.server.push_back(std::move(v));
    }
    return esito;
}

// An empty `nome` is still written while an empty `luogo` is left out; leggiFlotta reads both back
// as empty.
std::string scriviFlotta(const std::vector<voceFlotta>& server) {
    json elenco = json::array();
    for (const auto& v : server) {
        json o = {{"nome", v.nome}, {"url", v.url}};
        if (!v.luogo.empty()) o["luogo"] = v.luogo;
        elenco.push_back(std::move(o));
    }
    return elenco.dump() + "\n";
}

}  // namespace zorarezo
