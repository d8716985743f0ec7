// What the HTTP side answers, as pure functions of stored results: the JSON array, the CSV
// export, the Prometheus text and the reading of a query's bounds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorveglianza/deposito/archivio.hpp"

namespace zorarezo::sorveglianza {

// ?da=&a= (ISO 8601), ?server=, ?sonda=; nullopt when a bound is not a date, with the
// parameter's name in `errore`.
std::optional<filtroArchivio> filtroDaQuery(std::string_view query, std::string& errore);

// Each result as one object: the client's record under its own keys, then "istante" (ISO
// 8601 UTC), "server", "sonda", "tipo", "motivo", "byte", "altro_traffico", "occupata",
// "incidente". Oldest first.
std::string jsonRisultati(const std::vector<voceArchivio>& v);

// One CSV field: quoted when it holds a separator, a quote or a line break; a text that a
// spreadsheet would run as a formula is defused, a plain number left as it is.
std::string campoCSV(std::string t);

// The same as CSV: a header line, then one line per result; every column always present.
std::string csvRisultati(const std::vector<voceArchivio>& v);

// Per server and probe, the figures of the newest measured result as gauges and the count
// of each kind of result; the notification counters.
std::string testoMetriche(const std::vector<voceArchivio>& v, std::uint64_t consegnate,
                          std::uint64_t fallite);

}  // namespace zorarezo::sorveglianza
