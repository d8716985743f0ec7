// The result record as a table: each key the record can carry, its kind and where its value
// comes from, written once. The JSON writer and every program that keeps records (the
// watcher's columns, rules and exports) read this one table, so a key has one spelling, one
// kind and one rule for when it is present.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorarezo/resa/rapporto.hpp"

namespace zorarezo {

enum class genereVoce { numero, intero, testo };

using valoreVoce = std::variant<double, std::int64_t, std::string>;

struct chiaveRecord {
    std::string_view nome;
    genereVoce genere;
    // The key's value in this record, or nullopt where the record leaves the key out: a
    // program reading the record tells "not measured" by the missing key.
    std::optional<valoreVoce> (*valore)(const risultato&);
};

// Every key, in the order the record writes them.
std::span<const chiaveRecord> chiaviRecord();

const chiaveRecord* cercaChiaveRecord(std::string_view nome);

struct voceRecord {
    const chiaveRecord* chiave;
    valoreVoce valore;
};

// The keys this record carries with their values, in the record's order; nullopt when one of
// its floats is NaN or infinite: JSON has no form for those, and half a record is worse than
// none.
std::optional<std::vector<voceRecord>> vociRecord(const risultato& r);

}  // namespace zorarezo
