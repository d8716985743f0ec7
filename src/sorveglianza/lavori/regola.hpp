// Alert rules: one comparison of a figure of the result record with a number, written as
// "download_mbit<200" or "latenza_media_ms > 30".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sorveglianza/lavori/figure.hpp"

namespace zorarezo::sorveglianza {

enum class confronto { minore, minoreUguale, maggiore, maggioreUguale };

struct regola {
    std::string chiave;  // a numeric key of the client's JSON record
    confronto c = confronto::minore;
    double soglia = 0;
    std::string testo;  // as written, for notifications and the dashboard

    friend bool operator==(const regola&, const regola&) = default;
};

struct erroreRegola {
    std::string messaggio;
};

std::variant<regola, erroreRegola> leggiRegola(std::string_view testo);

// "<", "<=", ">" or ">=".
std::string_view testoConfronto(confronto c);

// True when the record carries the rule's figure and the comparison holds. A figure the
// record lacks (no loaded latency in a run without it) breaks nothing.
bool infranta(const regola& r, std::span<const valore> figure);

// The rules' keys that make sense to compare, for the help text and the documentation.
std::string chiaviAmmesse();

}  // namespace zorarezo::sorveglianza
