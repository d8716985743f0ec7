/*
 * Routes each request over this object's own connection, then uses the status of the
 * database-backed answers to track an outage of reads and to give a 503 its retry headers.
 */
#include "sorveglianza/servizio/letture_api.hpp"

#include <array>
#include <utility>

#include "sorveglianza/servizio/rotte.hpp"

namespace zorarezo::sorveglianza {
namespace {

// An API answer's own fields, which a response that names any field of its own must carry
// itself, and the hint to try again.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> intestazioniOccupato{{
    {"Retry-After", "5"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'"},
}};

// Cuts the query off first, so /api/risultati?x=1 matches as /api/risultati; without a '?' substr
// keeps the whole target.
bool leggeIlDatabase(std::string_view bersaglio) {
    const auto percorso = bersaglio.substr(0, bersaglio.find('?'));
    return percorso == "/api/risultati" || percorso == "/api/risultati.csv" ||
           percorso == "/api/incidenti" || percorso == "/metrics";
}

}  // namespace

lettureAPI::lettureAPI(std::unique_ptr<archivio> a, const codaNotifiche* notifiche,
                       std::span<const regola> regole, std::function<void(std::string_view)> log)
    : a_(std::move(a)), notifiche_(notifiche), regole_(regole), log_(std::move(log)) {}

rispostaHTTP lettureAPI::rispondi(std::string_view metodo, std::string_view bersaglio) {
    auto r = instrada(metodo, bersaglio, *a_, notifiche_, regole_);
    // Other statuses, such as a 404, neither open nor end the outage.
    if (!leggeIlDatabase(bersaglio) || (r.stato != 503 && r.stato != 200)) return r;
    std::optional<std::string> riga;
    {
        const std::lock_guard blocco(mutex_);
        riga = r.stato == 503 ? guasto_.guasto(r.corpo) : guasto_.ripresa();
    }
    // Logged after the lock is released, so a slow log does not hold up other answering threads.
    if (riga) log_(*riga);
    if (r.stato == 503) r.intestazioni = intestazioniOccupato;
    return r;
}

}  // namespace zorarezo::sorveglianza
