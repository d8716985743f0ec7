// What each path of the HTTP side answers.
#pragma once

#include <span>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/notifiche.hpp"
#include "sorveglianza/lavori/regola.hpp"
#include "sorveglianza/servizio/servizio_http.hpp"

namespace zorarezo::sorveglianza {

// GET the dashboard at / and its files under /web/, /api/risultati, /api/risultati.csv,
// /api/incidenti, /api/regole (the alert rules, for the charts' thresholds) and /metrics;
// anything else 404, any other method 405. A database error is a 503 with its text.
rispostaHTTP instrada(std::string_view metodo, std::string_view bersaglio, archivio& a,
                      const codaNotifiche* notifiche, std::span<const regola> regole);

// The rules as a JSON array of {"testo", "chiave", "confronto", "soglia"}.
std::string jsonRegole(std::span<const regola> regole);

}  // namespace zorarezo::sorveglianza
