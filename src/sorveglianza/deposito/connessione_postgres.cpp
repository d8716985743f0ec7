/*
 * Runs statements on a PostgreSQL server through libpq, sending each one asynchronously so that
 * the wait for its answer can be cut at a deadline. esegui decides what a lost connection means
 * for the caller, tenta makes one attempt and reconnects first when needed, and attendiDati does
 * the waiting. An attempt reports through caduta_ and scaduta_, which esegui reads right after it.
 * When a connection is lost inside a transaction nothing is retried: its statements fail until
 * COMMIT or ROLLBACK ends it.
 */
#include "sorveglianza/deposito/connessione_postgres.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sorveglianza/deposito/archivio.hpp"

namespace zorarezo::sorveglianza {
namespace {

// Watchers starting together on an empty database take turns at the schema.
constexpr dialetto postgres{motore::postgres, "BEGIN", "SELECT pg_advisory_xact_lock(74657201)",
                            '$'};

// A view of one row in a PGresult it does not own, usable only while that result lives, which here
// means during the perRiga call. Numbers are parsed from text, the format tenta asks for.
class rigaPostgres final : public rigaSQL {
  public:
    rigaPostgres(const PGresult* r, int riga) : r_(r), riga_(riga) {}
    bool nullo(int c) const override { return PQgetisnull(r_, riga_, c) != 0; }
    std::int64_t intero(int c) const override {
        return nullo(c) ? 0 : std::strtoll(PQgetvalue(r_, riga_, c), nullptr, 10);
    }
    double reale(int c) const override {
        return nullo(c) ? 0 : std::strtod(PQgetvalue(r_, riga_, c), nullptr);
    }
    std::string testo(int c) const override {
        return std::string(PQgetvalue(r_, riga_, c),
                           static_cast<std::size_t>(PQgetlength(r_, riga_, c)));
    }

  private:
    const PGresult* r_;
    int riga_;
};

std::string numeroTesto(double d) {
    char testo[32];
    // Seventeen significant digits bring a finite double back unchanged: 0.1 goes out as
    // 0.10000000000000001. The longest such text has 24 characters, so it fits the buffer.
    std::snprintf(testo, sizeof testo, "%.17g", d);
    return testo;
}

std::vector<std::string> testiParametri(std::span<const parametro> parametri) {
    std::vector<std::string> testi;
    testi.reserve(parametri.size());
    for (const auto& p : parametri) {
        if (const auto* i = std::get_if<std::int64_t>(&p)) {
            testi.push_back(std::to_string(*i));
        } else if (const auto* d = std::get_if<double>(&p)) {
            testi.push_back(numeroTesto(*d));
        } else if (const auto* t = std::get_if<std::string>(&p)) {
            testi.push_back(*t);
        } else {
            // A null takes an empty slot, so that texts and parameters keep the same index; tenta
            // sends a null pointer in its place.
            testi.emplace_back();
        }
    }
    return testi;
}

using risultatoPG = std::unique_ptr<PGresult, decltype(&PQclear)>;

class connessionePostgres final : public connessioneSQL {
  public:
    // With the default limits the server cancels a statement at 60 s, and its error arrives before
    // the 65 s limit kept here, so the connection survives. An idle peer gone silent is noticed
    // after about 30 + 3 × 10 = 60 s. The connect timeout is raised to at least 2 because libpq
    // takes 0 as no limit.
    connessionePostgres(const std::string& connessione, limitiPostgres limiti) : limiti_(limiti) {
        // Ours first: the connection text, expanded in dbname's place, overrides them.
        parole_ = {
            {"connect_timeout", std::to_string(std::max<long long>(limiti.connessione.count(), 2))},
            {"keepalives", "1"},
            {"keepalives_idle", "30"},
            {"keepalives_interval", "10"},
            {"keepalives_count", "3"},
            {"tcp_user_timeout", std::to_string(limiti.risposta.count())},
            {"options", "-c lock_timeout=" + std::to_string(limiti.blocco.count()) +
                            " -c statement_timeout=" + std::to_string(limiti.comando.count())},
            {"dbname", connessione}};
        connetti();
        if (PQstatus(pg_) != CONNECTION_OK) {
            throw std::runtime_error("cannot connect to " + senzaSegreti(connessione) + ": " +
                                     PQerrorMessage(pg_));
        }
    }
    ~connessionePostgres() override { PQfinish(pg_); }
    connessionePostgres(const connessionePostgres&) = delete;
    connessionePostgres& operator=(const connessionePostgres&) = delete;

    const dialetto& lingua() const override { return postgres; }

    std::optional<std::string> esegui(std::string_view sql, std::span<const parametro> parametri,
                                      const std::function<void(const rigaSQL&)>& perRiga) override {
        if (transazionePersa_) {
            // The server rolled the transaction back with the connection; its remaining
            // statements must fail until it ends, or a fresh connection would run them
            // one by one, each committed on its own.
            transazionePersa_ = false;
            return perdiTransazione(sql);
        }
        const bool inTransazione = inTransazione_;
        // A connection already known to be down is not tried: tenta would reset it and run this
        // statement outside its transaction.
        if (inTransazione && PQstatus(pg_) != CONNECTION_OK) return perdiTransazione(sql);
        auto esito = tenta(sql, parametri);
        if (!esito.r && !inTransazione && caduta_ && !scaduta_) {
            // A server restart ends every connection: a statement outside a transaction
            // never ran on it, and is tried once on a new one.
            esito = tenta(sql, parametri);
        }
        if (!esito.r) {
            // Called for the marks it leaves on the state; the caller gets the attempt's own
            // error, which says more.
            if (inTransazione && (caduta_ || scaduta_)) perdiTransazione(sql);
            return esito.errore;
        }
        // Asked of libpq, not guessed from the SQL: true after a BEGIN, false again once the
        // transaction has ended.
        inTransazione_ = PQtransactionStatus(pg_) != PQTRANS_IDLE;
        if (perRiga) {
            // The whole result is in memory by now. A command that returns no rows makes no turn
            // of the loop.
            for (int i = 0; i < PQntuples(esito.r.get()); ++i)
                perRiga(rigaPostgres(esito.r.get(), i));
        }
        return std::nullopt;
    }

  private:
    void connetti() {
        // On the first call pg_ is still null, which PQfinish accepts.
        PQfinish(pg_);
        // Both arrays borrow the strings of parole_ and end in a null pointer, where libpq stops
        // reading.
        std::vector<const char*> chiavi;
        std::vector<const char*> valori;
        for (const auto& [k, v] : parole_) {
            chiavi.push_back(k.c_str());
            valori.push_back(v.c_str());
        }
        chiavi.push_back(nullptr);
        valori.push_back(nullptr);
        pg_ = PQconnectdbParams(chiavi.data(), valori.data(), 1);
        inTransazione_ = false;
        // Quiet notices ("relation already exists") that would go to standard error.
        if (pg_ != nullptr)
            PQsetNoticeProcessor(
                pg_, [](void*, const char*) {}, nullptr);
    }

    // Marks the transaction as lost and gives the answer for the statement at hand. ROLLBACK
    // succeeds, there being nothing left to undo; COMMIT returns the error but ends the
    // transaction; after another statement transazionePersa_ makes the next one fail too. The
    // comparison is exact, so callers must send these two words in capitals and without a
    // semicolon.
    std::optional<std::string> perdiTransazione(std::string_view sql) {
        inTransazione_ = false;
        if (sql == "ROLLBACK") return std::nullopt;
        if (sql != "COMMIT") transazionePersa_ = true;
        return "the connection to the database was lost in the middle of a transaction";
    }

    struct esitoTentativo {
        risultatoPG r{nullptr, PQclear};
        std::string errore;
    };

    esitoTentativo fallito(std::string errore) {
        // Tells a statement the server refused, with the connection still usable, from a lost
        // connection. PQstatus reports a null handle as bad too.
        caduta_ = PQstatus(pg_) != CONNECTION_OK;
        return {risultatoPG(nullptr, PQclear), std::move(errore)};
    }

    // One statement, its answer awaited no longer than the limit.
    esitoTentativo tenta(std::string_view sql, std::span<const parametro> parametri) {
        caduta_ = false;
        scaduta_ = false;
        // A timeout leaves pg_ null, so the connection is built anew from parole_; one that broke
        // is reset with the settings it already had.
        if (pg_ == nullptr) {
            connetti();
        } else if (PQstatus(pg_) != CONNECTION_OK) {
            PQreset(pg_);
            inTransazione_ = false;
        }
        if (PQstatus(pg_) != CONNECTION_OK) return fallito(PQerrorMessage(pg_));
        // valori will point into these texts, so they must stay alive and unchanged until the
        // statement is sent.
        const auto testi = testiParametri(parametri);
        std::vector<const char*> valori;
        for (std::size_t i = 0; i < parametri.size(); ++i) {
            valori.push_back(
                std::holds_alternative<std::monostate>(parametri[i]) ? nullptr : testi[i].c_str());
        }
        const std::string comando(sql);
        // No parameter types are given, so the server infers them from the statement. The final 0
        // asks for the results as text.
        if (PQsendQueryParams(pg_, comando.c_str(), static_cast<int>(valori.size()), nullptr,
                              valori.data(), nullptr, nullptr, 0) == 0) {
            return fallito(PQerrorMessage(pg_));
        }
        // One deadline covers the whole answer, however many pieces it arrives in.
        const auto limite = std::chrono::steady_clock::now() + limiti_.risposta;
        risultatoPG ultimo(nullptr, PQclear);
        while (true) {
            while (PQisBusy(pg_) != 0) {
                if (!attendiDati(limite)) {
                    // Nothing more can be asked on a connection whose answer is still to
                    // come: it is dropped, and the next statement opens a new one.
                    scaduta_ = true;
                    PQfinish(pg_);
                    pg_ = nullptr;
                    return {risultatoPG(nullptr, PQclear),
                            "the database did not answer within " +
                                std::to_string(limiti_.risposta.count() / 1000) + " s"};
                }
                if (PQconsumeInput(pg_) == 0) break;
            }
            // Once PQisBusy is false this does not block. Results must be read until a null one
            // comes, or the connection would not take the next command; the last real one is kept.
            risultatoPG r(PQgetResult(pg_), PQclear);
            if (!r) break;
            ultimo = std::move(r);
        }
        // An answer that ended without a result counts as a failure.
        const auto stato = ultimo ? PQresultStatus(ultimo.get()) : PGRES_FATAL_ERROR;
        if (stato != PGRES_COMMAND_OK && stato != PGRES_TUPLES_OK) {
            return fallito(ultimo ? PQresultErrorMessage(ultimo.get()) : PQerrorMessage(pg_));
        }
        return {std::move(ultimo), {}};
    }

    // Waits for input until the deadline: false when less than a millisecond is left, true when
    // there is something to read or poll failed. With 65000 ms left it polls for at most 60000,
    // then for what remains. An interrupted poll goes round again with the remaining time
    // recomputed, so signals do not extend the wait.
    bool attendiDati(std::chrono::steady_clock::time_point limite) {
        while (true) {
            const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(
                limite - std::chrono::steady_clock::now());
            if (resto.count() <= 0) return false;
            pollfd p{PQsocket(pg_), POLLIN, 0};
            const int n =
                ::poll(&p, 1, static_cast<int>(std::min<long long>(resto.count(), 60000)));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return true;  // PQconsumeInput reports the fault
        }
    }

    limitiPostgres limiti_;
    std::vector<std::pair<std::string, std::string>> parole_;  // the connection's settings
    PGconn* pg_ = nullptr;
    bool inTransazione_ = false;
    // Set while a lost transaction still awaits its COMMIT or ROLLBACK.
    bool transazionePersa_ = false;
    bool caduta_ = false;   // the last attempt found the connection gone
    bool scaduta_ = false;  // the last attempt gave up waiting
};

}  // namespace

std::unique_ptr<connessioneSQL> apriPostgres(const std::string& connessione,
                                             limitiPostgres limiti) {
    return std::make_unique<connessionePostgres>(connessione, limiti);
}

}  // namespace zorarezo::sorveglianza
