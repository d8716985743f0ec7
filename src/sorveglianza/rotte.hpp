// What each path of the HTTP side answers.
#pragma once

#include "sorveglianza/archivio.hpp"
#include "sorveglianza/notifiche.hpp"
#include "sorveglianza/servizio_http.hpp"

namespace zorarezo::sorveglianza {

// GET /api/risultati, /api/risultati.csv, /api/incidenti and /metrics; anything else 404,
// any other method 405. A database error is a 503 with its text.
rispostaHTTP instrada(std::string_view metodo, std::string_view bersaglio, archivio& a,
                      const codaNotifiche* notifiche);

}  // namespace zorarezo::sorveglianza
