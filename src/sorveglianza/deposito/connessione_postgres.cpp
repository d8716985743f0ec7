#include "sorveglianza/deposito/connessione_postgres.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sorveglianza/deposito/archivio.hpp"

namespace zorarezo::sorveglianza {
namespace {

// Watchers starting together on an empty database take turns at the schema.
constexpr dialetto postgres{"DOUBLE PRECISION",
                            "BIGINT",
                            "BIGSERIAL PRIMARY KEY",
                            "BEGIN",
                            "SELECT pg_advisory_xact_lock(74657201)",
                            '$'};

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
    std::snprintf(testo, sizeof testo, "%.17g", d);
    return testo;
}

class connessionePostgres final : public connessioneSQL {
  public:
    explicit connessionePostgres(const std::string& connessione)
        : pg_(PQconnectdb(connessione.c_str())) {
        if (pg_ == nullptr || PQstatus(pg_) != CONNECTION_OK) {
            const std::string perche = pg_ ? PQerrorMessage(pg_) : "out of memory";
            PQfinish(pg_);
            throw std::runtime_error("cannot connect to " + senzaSegreti(connessione) + ": " +
                                     perche);
        }
        // Quiet notices ("relation already exists") that would go to standard error.
        PQsetNoticeProcessor(
            pg_, [](void*, const char*) {}, nullptr);
    }
    ~connessionePostgres() override { PQfinish(pg_); }
    connessionePostgres(const connessionePostgres&) = delete;
    connessionePostgres& operator=(const connessionePostgres&) = delete;

    const dialetto& lingua() const override { return postgres; }

    std::optional<std::string> esegui(std::string_view sql, std::span<const parametro> parametri,
                                      const std::function<void(const rigaSQL&)>& perRiga) override {
        // A connection dropped by a server restart is tried once more afresh.
        if (PQstatus(pg_) != CONNECTION_OK) PQreset(pg_);
        std::vector<std::string> testi;
        std::vector<const char*> valori;
        testi.reserve(parametri.size());
        for (const auto& p : parametri) {
            if (const auto* i = std::get_if<std::int64_t>(&p)) {
                testi.push_back(std::to_string(*i));
            } else if (const auto* d = std::get_if<double>(&p)) {
                testi.push_back(numeroTesto(*d));
            } else if (const auto* t = std::get_if<std::string>(&p)) {
                testi.push_back(*t);
            } else {
                testi.emplace_back();
            }
        }
        for (std::size_t i = 0; i < parametri.size(); ++i) {
            valori.push_back(
                std::holds_alternative<std::monostate>(parametri[i]) ? nullptr : testi[i].c_str());
        }
        const std::string comando(sql);
        std::unique_ptr<PGresult, decltype(&PQclear)> r(
            PQexecParams(pg_, comando.c_str(), static_cast<int>(valori.size()), nullptr,
                         valori.data(), nullptr, nullptr, 0),
            PQclear);
        const auto stato = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (stato != PGRES_COMMAND_OK && stato != PGRES_TUPLES_OK) {
            return std::string(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(pg_));
        }
        if (perRiga) {
            for (int i = 0; i < PQntuples(r.get()); ++i) perRiga(rigaPostgres(r.get(), i));
        }
        return std::nullopt;
    }

  private:
    PGconn* pg_;
};

}  // namespace

std::unique_ptr<connessioneSQL> apriPostgres(const std::string& connessione) {
    return std::make_unique<connessionePostgres>(connessione);
}

}  // namespace zorarezo::sorveglianza
