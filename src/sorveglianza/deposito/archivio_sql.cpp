/*
 * Stores test results and incidents through one SQL connection, with the dialect supplying what
 * differs between databases. The constructor migrates the schema and throws on failure; after
 * that, database errors come back as values in esitoArchivio. Each public operation builds its SQL
 * with numbered placeholders and holds `mutex_` while the connection runs it. Result columns come
 * from a fixed list followed by colonne(), and writing, selecting and decoding all walk colonne()
 * in the same order.
 */
#include "sorveglianza/deposito/archivio_sql.hpp"

#include <algorithm>
#include <stdexcept>

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

// Placeholders count from 1 in the order of the parameter vector: with a prefix of "$", the second
// is "$2".
std::string segnaposto(const dialetto& d, int n) {
    return d.segnaposto + std::to_string(n);
}

// Turns an error value into an exception, which lets migra leave a step from any point and roll it
// back.
void oppure(std::optional<std::string> errore, std::string_view cosa) {
    if (errore) throw std::runtime_error(std::string(cosa) + ": " + *errore);
}

// Times are stored as whole seconds since the epoch. This and daSecondi undo each other only while
// istante itself counts in seconds.
std::int64_t secondi(istante t) {
    return t.time_since_epoch().count();
}
istante daSecondi(std::int64_t s) {
    return istante(seconds(s));
}

// voceDa reads these by position, from id at 0 to incidente at 9, so a change of order or number
// must be made there and in numeroFissi too.
constexpr std::string_view campiFissi =
    "id, istante, server, sonda, tipo, motivo, byte, altro_traffico, occupata, incidente";
constexpr int numeroFissi = 10;

std::string tutteLeColonne() {
    std::string o(campiFissi);
    for (const auto& c : colonne()) o += ", " + std::string(c.chiave);
    return o;
}

// WHERE with only the bounds given, its parameters appended to `p`.
std::string dove(const dialetto& d, const filtroArchivio& f, std::vector<parametro>& p,
                 std::string_view colonnaTempo) {
    std::string o;
    // The value is appended before its placeholder is written, so the vector's size is its number.
    // With only `da` and `server` given and a "$" prefix, this yields " WHERE istante >= $1 AND
    // server = $2". Values travel as parameters, not inside the SQL text.
    const auto aggiungiCondizione = [&](std::string condizione, parametro v) {
        p.push_back(std::move(v));
        o += o.empty() ? " WHERE " : " AND ";
        o += condizione + segnaposto(d, static_cast<int>(p.size()));
    };
    if (f.da) aggiungiCondizione(std::string(colonnaTempo) + " >= ", secondi(*f.da));
    if (f.a) aggiungiCondizione(std::string(colonnaTempo) + " <= ", secondi(*f.a));
    if (f.server) aggiungiCondizione("server = ", *f.server);
    if (f.sonda) aggiungiCondizione("sonda = ", *f.sonda);
    return o;
}

voceArchivio voceDa(const rigaSQL& r) {
    voceArchivio v;
    v.id = r.intero(0);
    v.quando = daSecondi(r.intero(1));
    v.server = r.testo(2);
    v.sonda = r.testo(3);
    // A kind this build does not know reads as a failed test, so it is not taken for a
    // measurement.
    v.tipo = tipoDaTesto(r.testo(4)).value_or(tipoRisultato::fallito);
    v.motivo = r.testo(5);
    v.byte = r.intero(6);
    if (!r.nullo(7)) v.altroTraffico = r.intero(7);
    v.occupata = r.intero(8) != 0;
    if (!r.nullo(9)) v.incidente = r.intero(9);
    // Figures start right after the fixed columns, at position 10. The index advances for null
    // columns too, or every later figure would be read under the wrong key; a null one is simply
    // left out of the record.
    int i = numeroFissi;
    for (const auto& c : colonne()) {
        if (!r.nullo(i)) {
            if (c.g == genere::testo) {
                v.figure.push_back({c.chiave, std::nullopt, r.testo(i)});
            } else {
                v.figure.push_back({c.chiave, r.reale(i), {}});
            }
        }
        ++i;
    }
    return v;
}

}  // namespace

// A failed query, as when the table does not exist yet, counts as version 0, and so does a table
// without a row.
int versioneArchivio(connessioneSQL& c) {
    int versione = 0;
    const auto errore = c.esegui("SELECT versione FROM versione_schema", {}, [&](const rigaSQL& r) {
        versione = static_cast<int>(r.intero(0));
    });
    return errore ? 0 : versione;
}

// Each step rereads the stored version inside its own transaction, so steps already done, by an
// earlier run or by another watcher, are passed over. With version 2 stored and `finoA` 4, rounds
// 1 and 2 commit without a change, and rounds 3 and 4 apply their statements.
void migra(connessioneSQL& c, int finoA) {
    const auto& d = c.lingua();
    // Two watchers starting on one empty database may both try this; the loser's error
    // is harmless because the table is there either way.
    c.esegui(tabellaVersione(d.m));
    for (int v = 1; v <= finoA; ++v) {
        oppure(c.esegui(d.inizioScrittura), "cannot start the schema migration");
        try {
            // The lock comes before the version is read: otherwise two watchers could read the
            // same number and both apply the step. A dialect that needs no separate lock leaves
            // this text empty.
            if (!d.bloccoMigrazione.empty()) {
                oppure(c.esegui(d.bloccoMigrazione), "cannot lock the schema");
            }
            std::optional<int> attuale;
            oppure(c.esegui("SELECT versione FROM versione_schema", {},
                            [&](const rigaSQL& r) { attuale = static_cast<int>(r.intero(0)); }),
                   "cannot read the schema version");
            if (!attuale) {
                oppure(c.esegui("INSERT INTO versione_schema (versione) VALUES (0)"),
                       "cannot write the schema version");
                attuale = 0;
            }
            // A newer program may have changed the tables in ways this one cannot know, so it
            // refuses to go on rather than write to them.
            if (*attuale > versioneSchema()) {
                throw std::runtime_error("the database's schema (version " +
                                         std::to_string(*attuale) +
                                         ") is newer than this program's");
            }
            if (*attuale < v) {
                for (const auto& sql : passoSchema(d.m, v)) {
                    oppure(c.esegui(sql), "schema migration");
                }
                // Written in the same transaction as the step's statements, so a rollback takes
                // back both and the number keeps matching the tables.
                const std::vector<parametro> p{std::int64_t{v}};
                oppure(c.esegui("UPDATE versione_schema SET versione = " + segnaposto(d, 1), p),
                       "cannot write the schema version");
            }
            oppure(c.esegui("COMMIT"), "cannot finish the schema migration");
        } catch (...) {
            // The rollback's own error value is dropped, so the caller gets the failure that
            // caused it.
            c.esegui("ROLLBACK");
            throw;
        }
    }
}

// No lock is needed here, since nobody else can hold the object yet.
archivioSQL::archivioSQL(std::unique_ptr<connessioneSQL> c) : c_(std::move(c)) {
    migra(*c_, versioneSchema());
}

// The caller must already hold `mutex_`; it is not recursive, so locking here would deadlock. No
// row at all, or a null, gives 0: that is how a SUM over nothing and a server never measured come
// out.
esitoArchivio<std::int64_t> archivioSQL::unIntero(std::string_view sql,
                                                  std::span<const parametro> p) {
    std::int64_t valore = 0;
    if (auto errore =
            c_->esegui(sql, p, [&](const rigaSQL& r) { valore = r.nullo(0) ? 0 : r.intero(0); })) {
        return {std::nullopt, std::move(*errore)};
    }
    return {valore, {}};
}

esitoArchivio<std::int64_t> archivioSQL::aggiungi(const voceArchivio& v) {
    const auto& d = c_->lingua();
    // These values must follow the order of the names in `nomi` below. The id is in neither,
    // because the database assigns it and RETURNING hands it back.
    std::vector<parametro> p{secondi(v.quando),
                             v.server,
                             v.sonda,
                             std::string(testoTipo(v.tipo)),
                             v.motivo,
                             v.byte,
                             v.altroTraffico ? parametro(*v.altroTraffico) : parametro{},
                             std::int64_t{v.occupata ? 1 : 0},
                             v.incidente ? parametro(*v.incidente) : parametro{}};
    std::string nomi =
        "istante, server, sonda, tipo, motivo, byte, altro_traffico, occupata, "
        "incidente";
    for (const auto& c : colonne()) {
        nomi += ", " + std::string(c.chiave);
        const auto trovato = std::find_if(v.figure.begin(), v.figure.end(),
                                          [&](const valore& x) { return x.chiave == c.chiave; });
        // A figure missing from the record still takes a place, with a default parametro, so names
        // and values stay paired.
        if (trovato == v.figure.end()) {
            p.emplace_back();
        } else if (c.g == genere::testo) {
            p.emplace_back(trovato->testo);
        } else if (c.g == genere::intero) {
            // The conversion cuts the fraction: 12.9 is stored as 12. A figure that is present but
            // has no number is stored as 0.
            p.emplace_back(static_cast<std::int64_t>(trovato->numero.value_or(0)));
        } else {
            p.emplace_back(trovato->numero.value_or(0));
        }
    }
    std::string valori;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        valori += (i > 1 ? ", " : "") + segnaposto(d, static_cast<int>(i));
    }
    const std::lock_guard blocco(mutex_);
    // One statement is one transaction in both databases: a kill leaves the row or nothing.
    return unIntero("INSERT INTO risultati (" + nomi + ") VALUES (" + valori + ") RETURNING id", p);
}

esitoArchivio<std::vector<voceArchivio>> archivioSQL::leggi(const filtroArchivio& f) {
    std::vector<parametro> p;
    // Sorting newest first makes LIMIT keep the latest results; the reverse below then restores
    // oldest first. Results at 10, 20 and 30 with a limit of 2 are fetched as 30, 20 and returned
    // as 20, 30. The id settles ties within one second. A negative limit becomes 0, because SQLite
    // would take it as no limit.
    const std::string sql = "SELECT " + tutteLeColonne() + " FROM risultati" +
                            dove(c_->lingua(), f, p, "istante") +
                            " ORDER BY istante DESC, id DESC LIMIT " +
                            std::to_string(std::max<std::int64_t>(f.limite, 0));
    std::vector<voceArchivio> o;
    const std::lock_guard blocco(mutex_);
    if (auto errore = c_->esegui(sql, p, [&](const rigaSQL& r) { o.push_back(voceDa(r)); })) {
        return {std::nullopt, std::move(*errore)};
    }
    std::reverse(o.begin(), o.end());
    return {std::move(o), {}};
}

// Sums results of every kind, failed ones included, since those may have moved bytes too. `inizio`
// itself is counted in.
esitoArchivio<std::int64_t> archivioSQL::byteDal(istante inizio, const std::string& sonda) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{secondi(inizio), sonda};
    const std::lock_guard blocco(mutex_);
    return unIntero("SELECT SUM(byte) FROM risultati WHERE istante >= " + segnaposto(d, 1) +
                        " AND sonda = " + segnaposto(d, 2),
                    p);
}

esitoArchivio<std::optional<istante>> archivioSQL::ultimo(const std::string& server,
                                                          const std::string& sonda) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{server, sonda};
    std::optional<istante> t;
    const std::lock_guard blocco(mutex_);
    if (auto errore = c_->esegui("SELECT MAX(istante) FROM risultati WHERE server = " +
                                     segnaposto(d, 1) + " AND sonda = " + segnaposto(d, 2),
                                 p, [&](const rigaSQL& r) {
                                     // MAX over no rows still returns one row, holding null. `t`
                                     // then stays empty and the call succeeds with an empty time,
                                     // which differs from a database failure, where the outer
                                     // optional is empty.
                                     if (!r.nullo(0)) t = daSecondi(r.intero(0));
                                 })) {
        return {std::nullopt, std::move(*errore)};
    }
    return {t, {}};
}

esitoArchivio<std::int64_t> archivioSQL::byteUltimaMisura(const std::string& server,
                                                          const std::string& sonda) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{server, sonda};
    const std::lock_guard blocco(mutex_);
    // Failed and skipped tests are passed over, as their bytes say little about what a full test
    // moves.
    return unIntero("SELECT byte FROM risultati WHERE server = " + segnaposto(d, 1) +
                        " AND sonda = " + segnaposto(d, 2) +
                        " AND tipo = 'misurato' ORDER BY istante DESC, id DESC LIMIT 1",
                    p);
}

// The `id` and `chiuso` of the argument are not used: the database gives the id, which
// chiudiIncidente later needs, and the incident starts without a closing time.
esitoArchivio<std::int64_t> archivioSQL::apriIncidente(const incidenteArchivio& i) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{i.server, i.sonda, std::string(testoIncidente(i.tipo)), i.testo,
                                   secondi(i.aperto)};
    std::string valori;
    // The 5 must match both the parameters above and the columns named below.
    for (int n = 1; n <= 5; ++n) valori += (n > 1 ? ", " : "") + segnaposto(d, n);
    const std::lock_guard blocco(mutex_);
    return unIntero("INSERT INTO incidenti (server, sonda, tipo, testo, aperto) VALUES (" + valori +
                        ") RETURNING id",
                    p);
}

// True means that the statement ran, whether or not a row had that id.
esitoArchivio<bool> archivioSQL::chiudiIncidente(std::int64_t id, istante quando) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{secondi(quando), id};
    const std::lock_guard blocco(mutex_);
    if (auto errore = c_->esegui(
            "UPDATE incidenti SET chiuso = " + segnaposto(d, 1) + " WHERE id = " + segnaposto(d, 2),
            p)) {
        return {std::nullopt, std::move(*errore)};
    }
    return {true, {}};
}

esitoArchivio<std::vector<incidenteArchivio>> archivioSQL::incidenti(const filtroArchivio& f) {
    std::vector<parametro> p;
    // The time bounds of the filter apply to when an incident opened, not to when it closed.
    const std::string sql = "SELECT id, server, sonda, tipo, testo, aperto, chiuso FROM incidenti" +
                            dove(c_->lingua(), f, p, "aperto") + " ORDER BY aperto, id";
    std::vector<incidenteArchivio> o;
    const std::lock_guard blocco(mutex_);
    if (auto errore = c_->esegui(sql, p, [&](const rigaSQL& r) {
            // A kind this build does not know reads as a rule incident: it closes the
            // way one does, after N good results.
            incidenteArchivio i;
            i.id = r.intero(0);
            i.server = r.testo(1);
            i.sonda = r.testo(2);
            i.tipo = incidenteDaTesto(r.testo(3)).value_or(tipoIncidente::regole);
            i.testo = r.testo(4);
            i.aperto = daSecondi(r.intero(5));
            if (!r.nullo(6)) i.chiuso = daSecondi(r.intero(6));
            o.push_back(std::move(i));
        })) {
        return {std::nullopt, std::move(*errore)};
    }
    return {std::move(o), {}};
}

esitoArchivio<std::int64_t> archivioSQL::conserva(istante limite) {
    const auto& d = c_->lingua();
    const std::vector<parametro> p{secondi(limite)};
    const std::lock_guard blocco(mutex_);
    std::int64_t tolti = 0;
    // RETURNING yields one row per deleted result, and counting those rows gives the total. A
    // result exactly at `limite` stays.
    if (auto errore = c_->esegui(
            "DELETE FROM risultati WHERE istante < " + segnaposto(d, 1) + " RETURNING id", p,
            [&](const rigaSQL&) { ++tolti; })) {
        return {std::nullopt, std::move(*errore)};
    }
    // An open incident has a null `chiuso`, and a comparison with null is not true, so it survives
    // however old it is.
    if (auto errore = c_->esegui("DELETE FROM incidenti WHERE chiuso < " + segnaposto(d, 1), p)) {
        return {std::nullopt, std::move(*errore)};
    }
    return {tolti, {}};
}

// These words are stored in the database, and byteUltimaMisura spells one out in its SQL; changing
// one would orphan the rows already written.
std::string_view testoTipo(tipoRisultato t) {
    switch (t) {
        case tipoRisultato::misurato:
            return "misurato";
        case tipoRisultato::fallito:
            return "fallito";
        case tipoRisultato::saltato:
            return "saltato";
    }
    return "fallito";
}

// Compares against testoTipo, so the spelling lives in one place. A new kind must join this list
// too, or its rows would read back as failed.
std::optional<tipoRisultato> tipoDaTesto(std::string_view t) {
    for (const auto v : {tipoRisultato::misurato, tipoRisultato::fallito, tipoRisultato::saltato}) {
        if (testoTipo(v) == t) return v;
    }
    return std::nullopt;
}

}  // namespace zorarezo::sorveglianza
