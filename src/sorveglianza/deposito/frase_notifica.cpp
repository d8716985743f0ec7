#include "sorveglianza/deposito/frase_notifica.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sorveglianza/deposito/consegna.hpp"
#include "zorarezo/base/stampa.hpp"
#include "zorarezo/base/utf8.hpp"

namespace zorarezo::sorveglianza {
namespace {

// A server's or a failure's text may carry a line break (a server's error page quoted in
// the reason); a chat would cut the sentence there.
std::string suUnaRiga(std::string_view t) {
    std::string o;
    o.reserve(t.size());
    for (const char c : t) {
        o += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    return o;
}

// Chats refuse a message above a few thousand characters (Discord's at 2000), and a refused
// notice is a lost one: a long failure text or a long list of rules is cut, whole
// characters only, and the rest of the sentence (since when, the link) kept.
constexpr std::size_t MassimoCausa = 1000;

std::string accorcia(std::string t) {
    if (t.size() <= MassimoCausa) return t;
    std::size_t i = 0;
    while (i < t.size()) {
        const auto c = static_cast<unsigned char>(t[i]);
        const auto n =
            c < 0x80 ? 1 : std::max<std::size_t>(sequenzaUTF8(std::string_view(t).substr(i)), 1);
        if (i + n > MassimoCausa) break;
        i += n;
    }
    t.resize(i);
    return t + "\u2026";
}

// "2d 3h", "1h 5m", "45m", "30s": the two largest units are what a person takes in; the
// watcher's own duration text writes 8100 s as "8100s".
std::string testoDurataBreve(std::chrono::seconds d) {
    const auto s = std::max<std::int64_t>(d.count(), 0);
    const std::int64_t giorni = s / 86400, ore = s % 86400 / 3600, minuti = s % 3600 / 60;
    if (giorni > 0) return std::to_string(giorni) + "d " + std::to_string(ore) + "h";
    if (ore > 0) return std::to_string(ore) + "h " + std::to_string(minuti) + "m";
    if (minuti > 0) return std::to_string(minuti) + "m";
    return std::to_string(s) + "s";
}

std::string regoleConFigure(const notifica& n, std::string_view verbo) {
    std::string o;
    for (const auto& r : n.perRegola) {
        if (!o.empty()) o += ", ";
        o += r.regola + " " + std::string(verbo);
        if (r.valore) o += " at " + testoFigura(r.chiave, *r.valore);
    }
    // Rules read back from an earlier run carry no figure of this result.
    if (o.empty()) o = n.regole + " " + std::string(verbo);
    return o;
}

std::string cosa(const notifica& n, bool apre) {
    if (n.tipo == tipoIncidente::guasto) {
        return apre ? "tests fail (" + n.regole + ")" : "tests run again";
    }
    return regoleConFigure(n, apre ? "broken" : "met again");
}

}  // namespace

std::string testoFigura(std::string_view chiave, double valore) {
    if (!std::isfinite(valore)) return "no figure";
    if (chiave.ends_with("_mbit")) return stampa("%.1f Mbit/s", valore);
    if (chiave.ends_with("_ms")) return stampa("%.1f ms", valore);
    if (chiave.ends_with("_pct")) return stampa("%.1f%%", valore);
    if (chiave.starts_with("rpm_")) return stampa("%.0f RPM", valore);
    if (chiave.starts_with("byte_")) return stampa("%.0f bytes", valore);
    if (valore == std::floor(valore) && std::fabs(valore) < 1e15) return stampa("%.0f", valore);
    return stampa("%.1f", valore);
}

std::string fraseNotifica(const notifica& n) {
    const bool apre = n.evento == "opened";
    std::string o = "Incident";
    // An incident still waiting for the database has no number yet.
    if (n.incidente > 0) o += " " + std::to_string(n.incidente);
    o += (apre ? " opened for " : " closed for ") + senzaCredenziali(n.server);
    if (!n.sonda.empty()) o += " (probe " + n.sonda + ")";
    o += ": " + accorcia(cosa(n, apre));
    if (apre) {
        o += ", since " + (n.dal.empty() ? n.quando : n.dal);
    } else {
        if (n.durata) o += ", after " + testoDurataBreve(*n.durata);
        if (!n.dal.empty()) o += (n.durata ? " open since " : ", open since ") + n.dal;
    }
    o += ".";
    if (!n.cruscotto.empty()) o += " Dashboard: " + n.cruscotto;
    return riparaUTF8(suUnaRiga(o));
}

}  // namespace zorarezo::sorveglianza
