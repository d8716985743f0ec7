#include "sorveglianza/lavori/figure.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
namespace {

constexpr std::array tabella{
    colonna{"nodo", genere::testo},
    colonna{"download_mbit", genere::numero},
    colonna{"upload_mbit", genere::numero},
    colonna{"latenza_min_ms", genere::numero},
    colonna{"latenza_media_ms", genere::numero},
    colonna{"latenza_p95_ms", genere::numero},
    colonna{"jitter_ms", genere::numero},
    colonna{"flussi", genere::intero},
    colonna{"durata_s", genere::intero},
    colonna{"byte_scaricati", genere::intero},
    colonna{"byte_inviati", genere::intero},
    colonna{"tuo_ip", genere::testo},
    colonna{"modo", genere::testo},
    colonna{"perdita_download_pct", genere::numero},
    colonna{"perdita_upload_pct", genere::numero},
    colonna{"jitter_udp_ms", genere::numero},
    colonna{"quando", genere::testo},
    colonna{"avvertenza", genere::testo},
    colonna{"latenza_carico_download_ms", genere::numero},
    colonna{"latenza_carico_download_p90_ms", genere::numero},
    colonna{"latenza_carico_download_p99_ms", genere::numero},
    colonna{"latenza_carico_upload_ms", genere::numero},
    colonna{"latenza_carico_upload_p90_ms", genere::numero},
    colonna{"latenza_carico_upload_p99_ms", genere::numero},
    colonna{"rpm_download", genere::intero},
    colonna{"rpm_upload", genere::intero},
    colonna{"sonde_perse", genere::intero},
    colonna{"voto_carico", genere::testo},
    colonna{"voto_carico_download", genere::testo, 3},
    colonna{"voto_carico_upload", genere::testo, 3},
    colonna{"latenza_riposo_mediana_ms", genere::numero, 3},
    colonna{"server_scelto", genere::testo, 3},
    colonna{"server_sondati", genere::intero, 3},
};

}  // namespace

std::span<const colonna> colonne() {
    return tabella;
}

const colonna* cercaColonna(std::string_view chiave) {
    for (const auto& c : tabella) {
        if (c.chiave == chiave) return &c;
    }
    return nullptr;
}

std::vector<valore> figureDi(const risultato& r) {
    std::vector<valore> o;
    const auto riga = jsonRisultato(r);
    if (!riga) return o;
    const auto letto = nlohmann::json::parse(*riga, nullptr, false);
    if (!letto.is_object()) return o;
    // The table's order, not the parser's: a key the table lacks is left out, and a test
    // checks that none is.
    for (const auto& c : tabella) {
        const auto i = letto.find(std::string(c.chiave));
        if (i == letto.end()) continue;
        if (i->is_number()) {
            o.push_back({c.chiave, i->get<double>(), {}});
        } else if (i->is_string()) {
            o.push_back({c.chiave, std::nullopt, i->get<std::string>()});
        }
    }
    return o;
}

std::optional<double> numeroDi(std::span<const valore> figure, std::string_view chiave) {
    for (const auto& v : figure) {
        if (v.chiave == chiave) return v.numero;
    }
    return std::nullopt;
}

}  // namespace zorarezo::sorveglianza
