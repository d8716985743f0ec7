// The command line of the two-dash programs (the server and the watcher): "--name value" or
// "--name=value", read through one table whose entries carry their setter, their default and
// their line of the listing, so that parsing and help cannot drift apart.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorarezo::lunghe {

template <class Opzioni>
struct voce {
    std::string_view nome;
    std::string_view valore;  // placeholder in the listing; empty for a switch
    std::string_view aiuto;
    std::function<std::string(const Opzioni&)> predefinito;
    std::function<std::optional<std::string>(Opzioni&, std::string_view)> imposta;
};

enum class chiesta { niente, aiuto, versione };

struct lettura {
    chiesta domanda = chiesta::niente;
    std::optional<std::string> errore;
};

// Reads every argument into `o`. --help, -h and --version end the reading: what they answer
// does not depend on the rest. `visto(nome)` hears each option's name as it is read, for the
// checks that depend on whether one was given.
template <class Opzioni, class Visto>
lettura leggi(std::span<const std::string_view> argomenti, const std::vector<voce<Opzioni>>& voci,
              Opzioni& o, Visto&& visto) {
    const auto cerca = [&voci](std::string_view nome) -> const voce<Opzioni>* {
        const auto v = std::find_if(voci.begin(), voci.end(),
                                    [nome](const auto& x) { return x.nome == nome; });
        return v == voci.end() ? nullptr : &*v;
    };
    for (std::size_t i = 0; i < argomenti.size(); ++i) {
        const std::string_view arg = argomenti[i];
        if (arg == "--help" || arg == "-h") return {chiesta::aiuto, std::nullopt};
        if (arg == "--version") return {chiesta::versione, std::nullopt};
        if (!arg.starts_with("--")) {
            return {chiesta::niente, "unexpected argument \"" + std::string(arg) + "\""};
        }
        std::string_view nome = arg.substr(2);
        std::optional<std::string_view> valore;
        if (const auto uguale = nome.find('='); uguale != std::string_view::npos) {
            valore = nome.substr(uguale + 1);
            nome = nome.substr(0, uguale);
        }
        const auto* v = cerca(nome);
        if (v == nullptr) return {chiesta::niente, "unknown option --" + std::string(nome)};
        if (v->valore.empty()) {
            if (valore) {
                return {chiesta::niente, "option --" + std::string(nome) + " takes no value"};
            }
            valore = "";
        } else if (!valore) {
            if (i + 1 >= argomenti.size()) {
                return {chiesta::niente, "option --" + std::string(nome) + " needs a value"};
            }
            valore = argomenti[++i];
        }
        visto(nome);
        if (auto errore = v->imposta(o, *valore)) return {chiesta::niente, std::move(errore)};
    }
    return {};
}

// The name and its placeholder padded to `colonna`.
inline std::string sinistra(std::string_view nome, std::string_view valore, std::size_t colonna) {
    std::string testo = "  --" + std::string(nome) + " " + std::string(valore);
    testo.resize(std::max<std::size_t>(testo.size() + 1, colonna), ' ');
    return testo;
}

// One line per entry: its name, then what it does and its default; --version and --help,
// which every such program answers, last.
template <class Opzioni>
std::string elenco(const std::vector<voce<Opzioni>>& voci, const Opzioni& predefinite,
                   std::size_t colonna) {
    std::ostringstream s;
    for (const auto& v : voci) {
        s << sinistra(v.nome, v.valore, colonna) << v.aiuto
          << " (default: " << v.predefinito(predefinite) << ")\n";
    }
    s << sinistra("version", "", colonna) << "the version\n";
    s << sinistra("help", "", colonna) << "this listing\n";
    return s.str();
}

}  // namespace zorarezo::lunghe
