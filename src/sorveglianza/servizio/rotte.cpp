/*
 * Turns a method and a request target into one complete answer. The path alone decides what is
 * served, and the query only narrows what is read from the archive. Checks run in a fixed order:
 * unknown path, method, embedded page, alert rules, and only then the query's filter and the
 * archive. A page or the rules are therefore answered without a database read.
 */
#include "sorveglianza/servizio/rotte.hpp"

#include "comune/pagina_web.hpp"
#include "sorveglianza/lavori/tempo_iso.hpp"
#include "sorveglianza/servizio/api.hpp"
#include "sorveglianza/servizio/cruscotto_incorporato.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
namespace {

constexpr std::string_view json = "application/json";

std::string jsonIncidenti(const std::vector<incidenteArchivio>& v) {
    std::string o = "[";
    for (const auto& i : v) {
        // Longer than the opening bracket means an entry is already there, so an empty list comes
        // out as [] with no stray comma.
        if (o.size() > 1) o += ",\n";
        o += "{\"id\":" + std::to_string(i.id) + ",\"server\":" + testoJSON(i.server) +
             ",\"sonda\":" + testoJSON(i.sonda) + ",\"tipo\":" + testoJSON(testoIncidente(i.tipo)) +
             ",\"regole\":" + testoJSON(i.testo) + ",\"aperto\":" + testoJSON(testoISO(i.aperto)) +
             ",\"chiuso\":" + (i.chiuso ? testoJSON(testoISO(*i.chiuso)) : "null") + "}";
    }
    return o + "]\n";
}

}  // namespace

std::string jsonRegole(std::span<const regola> regole) {
    std::string o = "[";
    for (const auto& r : regole) {
        if (o.size() > 1) o += ",\n";
        o += "{\"testo\":" + testoJSON(r.testo) + ",\"chiave\":" + testoJSON(r.chiave) +
             ",\"confronto\":" + testoJSON(testoConfronto(r.c)) +
             ",\"soglia\":" + numeroJSON(r.soglia) + "}";
    }
    return o + "]\n";
}

rispostaHTTP instrada(std::string_view metodo, std::string_view bersaglio, archivio& a,
                      const codaNotifiche* notifiche, std::span<const regola> regole) {
    const auto punto = bersaglio.find('?');
    // Without a '?' punto is npos and substr keeps the whole target; "/metrics?x=1" gives
    // "/metrics" and "x=1".
    const auto percorso = bersaglio.substr(0, punto);
    const auto query = punto == std::string_view::npos ? "" : bersaglio.substr(punto + 1);
    const auto pagina = comune::risorsaWebPer(percorso, fileCruscottoIncorporati());
    const bool nota = pagina || percorso == "/api/risultati" || percorso == "/api/risultati.csv" ||
                      percorso == "/api/incidenti" || percorso == "/api/regole" ||
                      percorso == "/metrics";
    // Before the method check, so a POST to an unknown path gets 404, not 405.
    if (!nota) return {404, "text/plain; charset=utf-8", "not found\n"};
    // HEAD is answered like GET, body included; servizioHTTP needs that body for the length and
    // then leaves it out.
    if (metodo != "GET" && metodo != "HEAD") {
        return {405, "text/plain; charset=utf-8", "only GET\n"};
    }
    if (pagina) {
        return {200, std::string(pagina->tipo), std::string(pagina->corpo),
                comune::intestazioniWeb()};
    }
    // Answered before the filter is parsed, so a query here is ignored and cannot cause a 400.
    if (percorso == "/api/regole") return {200, std::string(json), jsonRegole(regole)};
    std::string errore;
    auto filtro = filtroDaQuery(query, errore);
    if (!filtro) return {400, "text/plain; charset=utf-8", "?" + errore + "= is not a date\n"};
    if (percorso == "/api/incidenti") {
        const auto i = a.incidenti(*filtro);
        if (!i.valore) return {503, "text/plain; charset=utf-8", i.errore + "\n"};
        return {200, std::string(json), jsonIncidenti(*i.valore)};
    }
    // One read serves the three paths left: JSON, CSV and metrics.
    const auto righe = a.leggi(*filtro);
    if (!righe.valore) return {503, "text/plain; charset=utf-8", righe.errore + "\n"};
    if (percorso == "/api/risultati") return {200, std::string(json), jsonRisultati(*righe.valore)};
    if (percorso == "/api/risultati.csv") {
        return {200, "text/csv; charset=utf-8", csvRisultati(*righe.valore)};
    }
    // Only /metrics can get here; without a notification queue both its counters read zero.
    return {200, "text/plain; version=0.0.4; charset=utf-8",
            testoMetriche(*righe.valore, notifiche ? notifiche->consegnate() : 0,
                          notifiche ? notifiche->fallite() : 0)};
}

}  // namespace zorarezo::sorveglianza
