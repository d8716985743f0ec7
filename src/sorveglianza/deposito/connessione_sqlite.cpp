/*
 * Runs statements on a SQLite file through one handle, opened and configured in the constructor
 * and closed in the destructor. esegui prepares, binds and steps a statement in one call, handing
 * rows to the callback as SQLite produces them. A row is a view of the running statement, so a
 * callback must not keep it.
 */
#include "sorveglianza/deposito/connessione_sqlite.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "comune/file_sicuro.hpp"

namespace zorarezo::sorveglianza {
namespace {

// BEGIN IMMEDIATE takes the write lock at once, so a writer waits at the start and not at its
// first write. SQLite lets in one writer at a time, so a migration needs no further lock.
constexpr dialetto sqlite{motore::sqlite, "BEGIN IMMEDIATE", "", '?'};

class rigaSQLite final : public rigaSQL {
  public:
    explicit rigaSQLite(sqlite3_stmt* s) : s_(s) {}
    // To be asked before the column is read as another type: SQLite leaves the type undefined
    // after a conversion.
    bool nullo(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::int64_t intero(int c) const override { return sqlite3_column_int64(s_, c); }
    double reale(int c) const override { return sqlite3_column_double(s_, c); }
    std::string testo(int c) const override {
        // Text first, size second: sqlite3_column_text may convert the value, and the byte count
        // must be that of the converted text.
        const auto* t = sqlite3_column_text(s_, c);
        if (t == nullptr) return {};
        return std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, c)));
    }

  private:
    sqlite3_stmt* s_;
};

class connessioneSQLite final : public connessioneSQL {
  public:
    explicit connessioneSQLite(const std::string& percorso) {
        // SQLite opens a FIFO read-write, which never blocks, and then waits for ever on
        // its first read.
        if (const auto perche = nonRegolare(percorso); !perche.empty()) {
            throw std::runtime_error("cannot open " + percorso + ": " + perche);
        }
        const int esito = sqlite3_open_v2(
            percorso.c_str(), &db_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (esito != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close. A failed open
            // usually still leaves a handle to close.
            const std::string perche = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(esito);
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + percorso + ": " + perche);
        }
        // Another watcher or a reader may hold the file for a moment.
        sqlite3_busy_timeout(db_, 5000);
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
            if (auto errore = esegui(sql, {}, {})) {
                // The destructor does not run when the constructor throws, so the handle is closed
                // here.
                sqlite3_close(db_);
                throw std::runtime_error("cannot set up " + percorso + ": " + *errore);
            }
        }
    }
    ~connessioneSQLite() override { sqlite3_close(db_); }
    connessioneSQLite(const connessioneSQLite&) = delete;
    connessioneSQLite& operator=(const connessioneSQLite&) = delete;

    const dialetto& lingua() const override { return sqlite; }

    std::optional<std::string> esegui(std::string_view sql, std::span<const parametro> parametri,
                                      const std::function<void(const rigaSQL&)>& perRiga) override {
        sqlite3_stmt* s = nullptr;
        // The size is passed because a string_view need not end in a NUL. Only the first statement
        // in the text is compiled.
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
            SQLITE_OK) {
            return std::string(sqlite3_errmsg(db_));
        }
        // Finalizes the statement on each way out, an exception from the callback included.
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> custode(s,
                                                                                 sqlite3_finalize);
        // SQLite numbers parameters from 1.
        int n = 1;
        for (const auto& p : parametri) {
            if (const auto* i = std::get_if<std::int64_t>(&p)) {
                sqlite3_bind_int64(s, n, *i);
            } else if (const auto* d = std::get_if<double>(&p)) {
                sqlite3_bind_double(s, n, *d);
            } else if (const auto* t = std::get_if<std::string>(&p)) {
                sqlite3_bind_text(s, n, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(s, n);
            }
            ++n;
        }
        const rigaSQLite riga(s);
        while (true) {
            // Each step runs up to the next row, so an error can come after some rows were already
            // handed over.
            const int passo = sqlite3_step(s);
            if (passo == SQLITE_DONE) return std::nullopt;
            if (passo != SQLITE_ROW) return std::string(sqlite3_errmsg(db_));
            if (perRiga) perRiga(riga);
        }
    }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<connessioneSQL> apriSQLite(const std::string& percorso) {
    return std::make_unique<connessioneSQLite>(percorso);
}

}  // namespace zorarezo::sorveglianza
