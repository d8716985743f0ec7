/*
 * Turns stored results into the texts the HTTP side sends, and a query string into the filter that
 * selects them. The three writers take the rows already read, oldest first, and build one string
 * without touching the database. JSON writes the figures a row has, while CSV and the metrics walk
 * colonne(), so their columns and metric names follow that one list. Text is escaped for its own
 * format on the way out: testoJSON for JSON, campoCSV for CSV and etichetta for metric labels.
 */
#include "sorveglianza/servizio/api.hpp"

#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "sorveglianza/lavori/decodifica_url.hpp"
#include "sorveglianza/lavori/tempo_iso.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {

namespace {

// The whole text is a plain decimal number: a sign, digits with at most one point, an
// exponent. Anything else that starts like a formula is not one a spreadsheet may run.
bool numeroSemplice(std::string_view t) {
    // The index moves over sign, digits, point and exponent in turn, and the text is a number only
    // if it ends up at the very end. -5.2e3 passes; -1+2 stops at the second sign and fails.
    std::size_t i = 0;
    const auto cifre = [&] {
        const std::size_t prima = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        return i - prima;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissa = cifre();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += cifre();
    }
    // A point or a sign alone has no digit and is no number, though .5 and 5. both are.
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (cifre() == 0) return false;
    }
    return i == t.size();
}

}  // namespace

// Spreadsheets run a cell that starts with = + - @ as a formula, and some skip a leading
// tab or carriage return first; such a text gets a quote mark in front.
std::string campoCSV(std::string t) {
    // The quote mark goes in before the check for separators, so a text that needs both gets both:
    // =A1,B becomes "'=A1,B". A plain -5 keeps its sign and stays a number.
    if (!t.empty() && std::string_view("=+-@\t\r").find(t[0]) != std::string_view::npos &&
        !numeroSemplice(t)) {
        t.insert(0, "'");
    }
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string o = "\"";
    for (const char c : t) o += c == '"' ? std::string("\"\"") : std::string(1, c);
    return o + "\"";
}

namespace {

std::string etichetta(std::string_view t) {
    std::string o;
    for (const char c : t) {
        // Backslash, double quote and line feed are the characters the Prometheus text format
        // wants escaped in a label value. A raw line feed would end the sample in the middle.
        if (c == '\\' || c == '"') o += '\\';
        if (c == '\n') {
            o += "\\n";
            continue;
        }
        o += c;
    }
    return o;
}

// Prometheus names carry base units: a figure's unit suffix becomes one, and its value is
// scaled to it.
std::pair<std::string, double> metricaDi(std::string_view chiave) {
    const auto sostituisci = [&](std::string_view suffisso, std::string_view base,
                                 double scala) -> std::optional<std::pair<std::string, double>> {
        if (!chiave.ends_with(suffisso)) return std::nullopt;
        return std::pair{
            std::string(chiave.substr(0, chiave.size() - suffisso.size())) + std::string(base),
            scala};
    };
    // For download_mbit the name becomes zorarezo_watch_download_bytes_per_second and the scale
    // 125000, so 100 Mbit/s is exported as 12500000. A key such as x_ms does not end in _s, so the
    // order of the entries does not matter.
    for (const auto& [suffisso, base, scala] : {std::tuple{"_mbit", "_bytes_per_second", 1e6 / 8},
                                                {"_ms", "_seconds", 1e-3},
                                                {"_pct", "_ratio", 1e-2},
                                                {"_s", "_seconds", 1.0}}) {
        if (auto m = sostituisci(suffisso, base, scala)) {
            return {"zorarezo_watch_" + m->first, m->second};
        }
    }
    // Keys that match no suffix keep their value unscaled; those that start with byte_ also get
    // the unit at the end of the name.
    if (chiave.starts_with("byte_")) return {"zorarezo_watch_" + std::string(chiave) + "_bytes", 1};
    return {"zorarezo_watch_" + std::string(chiave), 1};
}

}  // namespace

// Pairs are read from left to right, so a repeated parameter takes its last value. Unknown names
// are ignored; only an unreadable bound makes the whole query fail.
std::optional<filtroArchivio> filtroDaQuery(std::string_view query, std::string& errore) {
    filtroArchivio f;
    while (!query.empty()) {
        const auto fine = query.find('&');
        const auto coppia = query.substr(0, fine);
        // After the last pair the rest is empty, which ends the loop; a trailing '&' therefore
        // adds no pair.
        query = fine == std::string_view::npos ? std::string_view{} : query.substr(fine + 1);
        const auto uguale = coppia.find('=');
        const std::string nome = decodificaURL(coppia.substr(0, uguale));
        // A name without '=' counts as having an empty value, which for da or a is not a date and
        // so is an error.
        const std::string valore =
            uguale == std::string_view::npos ? "" : decodificaURL(coppia.substr(uguale + 1));
        if (nome == "da" || nome == "a") {
            const auto t = leggiISO(valore);
            if (!t) {
                errore = nome;
                return std::nullopt;
            }
            (nome == "da" ? f.da : f.a) = *t;
        } else if (nome == "server") {
            f.server = valore;
        } else if (nome == "sonda") {
            f.sonda = valore;
        }
    }
    return f;
}

std::string jsonRisultati(const std::vector<voceArchivio>& righe) {
    std::string o = "[";
    for (const auto& v : righe) {
        // Only the opening bracket is there before the first row, so the separator starts with the
        // second. No rows give [].
        if (o.size() > 1) o += ",\n";
        o += '{';
        // Each figure can end with a comma because the fixed members always follow it.
        for (const auto& f : v.figure) {
            o += testoJSON(f.chiave) + ":" +
                 (f.numero ? numeroJSON(*f.numero) : testoJSON(f.testo)) + ",";
        }
        o += "\"istante\":" + testoJSON(testoISO(v.quando)) + ",\"server\":" + testoJSON(v.server) +
             ",\"sonda\":" + testoJSON(v.sonda) + ",\"tipo\":" + testoJSON(testoTipo(v.tipo)) +
             ",\"motivo\":" + testoJSON(v.motivo) + ",\"byte\":" + std::to_string(v.byte) +
             ",\"altro_traffico\":" +
             (v.altroTraffico ? std::to_string(*v.altroTraffico) : std::string("null")) +
             ",\"occupata\":" + (v.occupata ? "true" : "false") + ",\"incidente\":" +
             (v.incidente ? std::to_string(*v.incidente) : std::string("null")) + "}";
    }
    return o + "]\n";
}

std::string csvRisultati(const std::vector<voceArchivio>& righe) {
    std::string o = "istante,server,sonda,tipo,motivo,byte,altro_traffico,occupata,incidente";
    for (const auto& c : colonne()) o += "," + std::string(c.chiave);
    o += "\r\n";
    for (const auto& v : righe) {
        o += testoISO(v.quando) + "," + campoCSV(v.server) + "," + campoCSV(v.sonda) + "," +
             std::string(testoTipo(v.tipo)) + "," + campoCSV(v.motivo) + "," +
             std::to_string(v.byte) + "," +
             (v.altroTraffico ? std::to_string(*v.altroTraffico) : "") + "," +
             (v.occupata ? "1" : "0") + "," + (v.incidente ? std::to_string(*v.incidente) : "");
        // Cells follow the same list as the header, not the row's own order, and a figure the row
        // lacks leaves its cell empty. That keeps rows of failed or skipped tests aligned.
        for (const auto& c : colonne()) {
            o += ",";
            for (const auto& f : v.figure) {
                if (f.chiave != c.chiave) continue;
                o += f.numero ? numeroJSON(*f.numero) : campoCSV(f.testo);
            }
        }
        o += "\r\n";
    }
    return o;
}

std::string testoMetriche(const std::vector<voceArchivio>& righe, std::uint64_t consegnate,
                          std::uint64_t fallite) {
    // The pointers lead into righe, which must stay unchanged until the text is built.
    std::map<std::pair<std::string, std::string>, const voceArchivio*> ultima;
    std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> conti;
    for (const auto& v : righe) {
        ++conti[{v.server, v.sonda, std::string(testoTipo(v.tipo))}];
        // Later rows replace earlier ones, so the newest wins only because the rows come oldest
        // first. Failed and skipped tests are counted above but never hide the last measured
        // figures.
        if (v.tipo == tipoRisultato::misurato) ultima[{v.server, v.sonda}] = &v;
    }
    std::string o;
    for (const auto& c : colonne()) {
        if (c.g == genere::testo) continue;
        const auto [nome, scala] = metricaDi(c.chiave);
        // The samples are gathered before the HELP and TYPE lines, so that a metric without any
        // value is left out entirely and each header appears once, ahead of all its samples.
        std::string righeMetrica;
        for (const auto& [chiave, v] : ultima) {
            for (const auto& f : v->figure) {
                if (f.chiave != c.chiave || !f.numero) continue;
                righeMetrica += nome + "{server=\"" + etichetta(chiave.first) + "\",probe=\"" +
                                etichetta(chiave.second) + "\"} " + numeroJSON(*f.numero * scala) +
                                "\n";
            }
        }
        if (righeMetrica.empty()) continue;
        o += "# HELP " + nome + " " + std::string(c.chiave) + " of the newest measured result\n";
        o += "# TYPE " + nome + " gauge\n" + righeMetrica;
    }
    o += "# HELP zorarezo_watch_results Results kept in the database, by kind\n"
         "# TYPE zorarezo_watch_results gauge\n";
    // This is a gauge and not a counter because the number falls when old results are removed.
    for (const auto& [chiave, n] : conti) {
        o += "zorarezo_watch_results{server=\"" + etichetta(std::get<0>(chiave)) + "\",probe=\"" +
             etichetta(std::get<1>(chiave)) + "\",kind=\"" + std::get<2>(chiave) + "\"} " +
             std::to_string(n) + "\n";
    }
    o += "# HELP zorarezo_watch_notifications_total Notifications by outcome\n"
         "# TYPE zorarezo_watch_notifications_total counter\n"
         "zorarezo_watch_notifications_total{outcome=\"delivered\"} " +
         std::to_string(consegnate) +
         "\n"
         "zorarezo_watch_notifications_total{outcome=\"failed\"} " +
         std::to_string(fallite) + "\n";
    return o;
}

}  // namespace zorarezo::sorveglianza
