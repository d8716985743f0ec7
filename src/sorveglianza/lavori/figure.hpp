// The figures of a result record under the client's own key names, taken from the client's
// one table of record keys: the storage's columns, the alert rules, the API and the CSV
// export all read them, so a key has one spelling everywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorarezo/resa/rapporto.hpp"
#include "zorarezo/resa/voci_record.hpp"

namespace zorarezo::sorveglianza {

// The record's kinds of value name the columns' kinds.
using genere = genereVoce;

struct colonna {
    std::string_view chiave;  // the client's JSON key
    genere g;
};

// The keys of the client's record that are columns, in the record's order.
std::span<const colonna> colonne();

const colonna* cercaColonna(std::string_view chiave);

// A key present in the record with its value; a number is held as its double.
struct valore {
    std::string_view chiave;
    std::optional<double> numero;  // nullopt for a text
    std::string testo;
};

// The record's columns with their values, in its order: a key the record leaves out (no UDP
// loss in a TCP run, no loaded figures) is absent here too. Empty when the record cannot be
// written (a NaN).
std::vector<valore> figureDi(const risultato& r);

std::optional<double> numeroDi(std::span<const valore> figure, std::string_view chiave);

}  // namespace zorarezo::sorveglianza
