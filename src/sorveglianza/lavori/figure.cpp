#include "sorveglianza/lavori/figure.hpp"

#include <algorithm>
#include <array>

#include "zorarezo/resa/voci_record.hpp"

namespace zorarezo::sorveglianza {
namespace {

// Keys of the record that are no column: a broken-off direction makes the row a failed one,
// and the probes answered after a resend are already among the lost.
constexpr std::array nonColonne{std::string_view{"sonde_ritrasmesse_download"},
                                std::string_view{"sonde_ritrasmesse_upload"},
                                std::string_view{"interrotto"}};

bool colonnaDi(std::string_view chiave) {
    return std::ranges::find(nonColonne, chiave) == nonColonne.end();
}

// Every other key of the record is a column: a key the client adds needs a step of the
// schema's history that adds its column, or every insert, which names each column, fails
// (and the storage tests with it).
std::vector<colonna> tabella() {
    std::vector<colonna> o;
    for (const auto& c : chiaviRecord()) {
        if (!colonnaDi(c.nome)) continue;
        o.push_back({c.nome, c.genere});
    }
    return o;
}

}  // namespace

std::span<const colonna> colonne() {
    static const std::vector<colonna> tutte = tabella();
    return tutte;
}

const colonna* cercaColonna(std::string_view chiave) {
    for (const auto& c : colonne()) {
        if (c.chiave == chiave) return &c;
    }
    return nullptr;
}

std::vector<valore> figureDi(const risultato& r) {
    std::vector<valore> o;
    const auto voci = vociRecord(r);
    if (!voci) return o;
    for (const auto& [chiave, v] : *voci) {
        if (!colonnaDi(chiave->nome)) continue;
        if (const auto* x = std::get_if<double>(&v)) {
            o.push_back({chiave->nome, *x, {}});
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            o.push_back({chiave->nome, static_cast<double>(*n), {}});
        } else {
            o.push_back({chiave->nome, std::nullopt, std::get<std::string>(v)});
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
