// The figures of a result record under the client's own JSON key names: one table that the
// storage's columns, the alert rules, the API and the CSV export all read, so a key has one
// spelling everywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorarezo/resa/rapporto.hpp"

namespace zorarezo::sorveglianza {

enum class genere { numero, intero, testo };

struct colonna {
    std::string_view chiave;  // the client's JSON key
    genere g;
    int versione = 1;  // the schema version that added its column
};

// Every key the client's JSON record can carry, in the record's order.
std::span<const colonna> colonne();

const colonna* cercaColonna(std::string_view chiave);

// A key present in the record with its value; a number is held as its double.
struct valore {
    std::string_view chiave;
    std::optional<double> numero;  // nullopt for a text
    std::string testo;
};

// What the client's JSON writer would write for the record, read back key by key: a key the
// writer leaves out (no UDP loss in a TCP run, no loaded figures) is absent here too. Empty
// when the record cannot be written (a NaN).
std::vector<valore> figureDi(const risultato& r);

std::optional<double> numeroDi(std::span<const valore> figure, std::string_view chiave);

}  // namespace zorarezo::sorveglianza
