#include "comune/pagina_web.hpp"

#include <algorithm>
#include <array>

namespace zorarezo {
inline namespace comune {
namespace {

constexpr std::string_view Pagina = "index.html";
constexpr std::string_view PrefissoRisorse = "/web/";

// The type follows the name alone: browsers refuse a module script or a style sheet of
// the wrong type once nosniff is set, so an unknown kind is served as opaque bytes.
std::string_view tipoPer(std::string_view nome) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> tipi{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    for (const auto& [estensione, tipo] : tipi) {
        if (nome.ends_with(estensione)) return tipo;
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<risorsaWeb> risorsaWebPer(std::string_view percorso, std::span<const fileWeb> file) {
    percorso = percorso.substr(0, percorso.find_first_of("?#"));
    std::string_view nome;
    if (percorso == "/") {
        nome = Pagina;
    } else if (percorso.starts_with(PrefissoRisorse)) {
        nome = percorso.substr(PrefissoRisorse.size());
    } else {
        return std::nullopt;
    }
    // Only a name the build embedded is ever served: a path is looked up, never opened.
    const auto trovato =
        std::find_if(file.begin(), file.end(), [nome](const fileWeb& f) { return f.nome == nome; });
    if (nome.empty() || trovato == file.end()) {
        return std::nullopt;
    }
    return risorsaWeb{tipoPer(trovato->nome), trovato->corpo};
}

std::span<const std::pair<std::string_view, std::string_view>> intestazioniWeb() {
    // The page talks to its own server only: no inline script, no other host for anything.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> campi{{
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"},
    }};
    return campi;
}

}  // namespace comune
}  // namespace zorarezo
