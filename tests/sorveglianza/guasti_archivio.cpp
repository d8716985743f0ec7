// Storage under faults, with the real databases: PostgreSQL restarted between results and
// in the middle of a transaction, a session holding a lock while the API reads, and an
// outage (SQLite on a disk that takes no more bytes, PostgreSQL stopped) lived through by
// the run loop on a fake clock.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "lentezza.hpp"
#include "postgres_proprio.hpp"
#include "sorveglianza/deposito/archivio_sql.hpp"
#include "sorveglianza/deposito/connessione_postgres.hpp"
#include "sorveglianza/servizio/ciclo.hpp"
#include "sorveglianza/servizio/letture_api.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

// Times are offsets from midnight UTC on one fixed day, so utc(10, 30) is 10:30 on 10 May 2026 and
// results compare exactly.
istante utc(int h, int mi = 0) {
    return istante(sys_days(year(2026) / 5 / 10) + hours(h) + minutes(mi));
}

// The argument sets both the minute and the byte count: voce(3) is stamped 10:03 and carries 3
// bytes. Reading the byte column back therefore tells which rows arrived, and in what order.
voceArchivio voce(int minuti) {
    voceArchivio v;
    v.quando = utc(10, minuti);
    v.server = "http://s";
    v.sonda = "casa";
    v.byte = minuti;
    return v;
}

class GuastiPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out, so no test
        // meets a null pg_.
        if (!prova::postgresProprio::disponibile()) GTEST_SKIP() << "no PostgreSQL 15 here";
        pg_ = std::make_unique<prova::postgresProprio>();
    }
    std::unique_ptr<prova::postgresProprio> pg_;
};

// One archive object lives through all six restarts, so its connection is cut before every insert
// but the first, and once more before the final read. A lost row would leave a gap in 0 to 5, a
// repeated one would show the same number twice.
TEST_F(GuastiPostgres, ARestartBetweenResultsLosesNoRowAndRepeatsNone) {
    auto a = apriArchivio(pg_->uri());
    for (int i = 0; i < 6; ++i) {
        const auto id = a->aggiungi(voce(i));
        EXPECT_TRUE(id.valore) << "result " << i << ": " << id.errore;
        pg_->riavvia();
    }
    const auto righe = a->leggi({});
    ASSERT_TRUE(righe.valore) << righe.errore;
    std::vector<std::int64_t> byte;
    for (const auto& r : *righe.valore) byte.push_back(r.byte);
    EXPECT_EQ(byte, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
}

// What esegui returns tests true when the statement failed, so here EXPECT_TRUE asks for an error
// and EXPECT_FALSE for success.
TEST_F(GuastiPostgres, ATransactionCutByARestartCommitsNoneOfItsStatements) {
    auto c = apriPostgres(pg_->uri());
    ASSERT_FALSE(c->esegui("CREATE TABLE t (x BIGINT)"));
    ASSERT_FALSE(c->esegui("BEGIN"));
    ASSERT_FALSE(c->esegui("INSERT INTO t VALUES (1)"));
    pg_->riavvia();
    // Run afresh, these would each commit alone: half a transaction.
    EXPECT_TRUE(c->esegui("INSERT INTO t VALUES (2)"));
    EXPECT_TRUE(c->esegui("INSERT INTO t VALUES (3)"));
    // COMMIT has to fail as well: a success here would tell the caller that the row inserted
    // before the restart had been kept.
    EXPECT_TRUE(c->esegui("COMMIT"));
    // Starting at -1 keeps a callback that never ran from passing for a count of 0.
    std::int64_t n = -1;
    EXPECT_FALSE(
        c->esegui("SELECT COUNT(*) FROM t", {}, [&](const rigaSQL& r) { n = r.intero(0); }));
    EXPECT_EQ(n, 0);
    // ROLLBACK ends a lost transaction as quietly as a live one.
    ASSERT_FALSE(c->esegui("BEGIN"));
    pg_->riavvia();
    EXPECT_TRUE(c->esegui("INSERT INTO t VALUES (4)"));
    EXPECT_FALSE(c->esegui("ROLLBACK"));
    // Once ROLLBACK has ended the lost transaction, the same connection object must take
    // statements again.
    EXPECT_FALSE(c->esegui("INSERT INTO t VALUES (5)"));
}

TEST_F(GuastiPostgres, ALockHeldElsewhereIsA503WithRetryAfterInSecondsAndTheRulesStillAnswer) {
    // The key=value form, as an operator may write it.
    apriArchivio(pg_->paroleChiave())->aggiungi(voce(0));
    std::vector<std::string> log;
    std::mutex m;
    const std::vector<regola> regole = {std::get<regola>(leggiRegola("download_mbit<100"))};
    lettureAPI api(apriArchivio(pg_->paroleChiave(), usoArchivio::letture), nullptr, regole,
                   [&](std::string_view t) {
                       const std::lock_guard b(m);
                       log.emplace_back(t);
                   });
    // A read that succeeds before the lock is taken ties the 503 answers below to the lock, not to
    // the setup.
    ASSERT_EQ(api.rispondi("GET", "/api/risultati").stato, 200u);

    // A second session straight through libpq, outside the archive under test; the unique_ptr
    // closes it with PQfinish even when an assertion leaves the test early.
    std::unique_ptr<PGconn, decltype(&PQfinish)> altro(PQconnectdb(pg_->paroleChiave().c_str()),
                                                       PQfinish);
    ASSERT_EQ(PQstatus(altro.get()), CONNECTION_OK);
    // ACCESS EXCLUSIVE is the one PostgreSQL table lock that also blocks a plain SELECT. LOCK
    // TABLE needs a transaction block, hence BEGIN, and the lock then holds until the COMMIT
    // further down.
    for (const char* sql : {"BEGIN", "LOCK TABLE risultati IN ACCESS EXCLUSIVE MODE"}) {
        PQclear(PQexec(altro.get(), sql));
    }
    for (const char* bersaglio : {"/api/risultati", "/api/risultati.csv", "/metrics"}) {
        const auto inizio = steady_clock::now();
        const auto r = api.rispondi("GET", bersaglio);
        // The lock is released only after this loop, by this same thread, so a read that waited
        // for it would never return. The time limit shows that the API gives up by itself.
        EXPECT_LT(steady_clock::now() - inizio, prova::entro(2s, 2s)) << bersaglio;
        EXPECT_EQ(r.stato, 503u) << bersaglio;
        const auto riprova = std::find_if(r.intestazioni.begin(), r.intestazioni.end(),
                                          [](const auto& i) { return i.first == "Retry-After"; });
        EXPECT_NE(riprova, r.intestazioni.end()) << bersaglio;
    }
    const auto inizio = steady_clock::now();
    // The table is still locked here, so this answer must not depend on reading it.
    EXPECT_EQ(api.rispondi("GET", "/api/regole").stato, 200u);
    EXPECT_LT(steady_clock::now() - inizio, prova::entro(0ms, 500ms));
    PQclear(PQexec(altro.get(), "COMMIT"));
    EXPECT_EQ(api.rispondi("GET", "/api/risultati").stato, 200u);
    // Three refused requests leave one line for the first failure and one for the recovery, which
    // gives the count of 3.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("lock timeout"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("working again after 3"), std::string::npos) << log[1];
}

// The run loop on a fake clock, every hour with a budget of 6.5 kB and 1 kB a test, through
// a storage outage from 11:00 to 16:00; it stops at 20:00.
enum class tipoGuasto { discoPieno, postgresFermo };

class Interruzione : public ::testing::TestWithParam<tipoGuasto> {};

// The budget works out as follows: the tests at 10:30 and at each hour from 11:00 to 15:00 use 6 x
// 1000 = 6000 bytes, and a seventh would reach 7000, over 6500. The slots from 16:00 to 19:00 are
// therefore stored as skipped. The database alone holds 1000 bytes when storage returns, so the
// five results that waited must count too.
TEST_P(Interruzione, TheLoopRunsOnlyTheScheduledTestsAndStoresEachOnceWhenStorageReturns) {
    std::unique_ptr<prova::postgresProprio> pg;
    std::string database;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("interruzione" + std::to_string(std::random_device{}()) + ".db");
    if (GetParam() == tipoGuasto::postgresFermo) {
        if (!prova::postgresProprio::disponibile()) GTEST_SKIP() << "no PostgreSQL 15 here";
        pg = std::make_unique<prova::postgresProprio>();
        database = pg->uri();
    } else {
        database = file.string();
    }
    auto a = apriArchivio(database);
    // The file size limit belongs to the whole process, so the original is kept here to be put
    // back after the outage.
    rlimit prima{};
    ::getrlimit(RLIMIT_FSIZE, &prima);
    // Switches the outage on and off for either database. For SQLite, SIGXFSZ has to be ignored
    // first: its default action would kill the test process at the first write over the limit,
    // whereas an ignored signal lets the write fail with an error.
    const auto ingiu = [&](bool giu) {
        if (pg) {
            giu ? pg->ferma() : pg->avvia();
            return;
        }
        // No byte more may be written to any file: a full disk, and stricter.
        ::signal(SIGXFSZ, giu ? SIG_IGN : SIG_DFL);
        rlimit r = prima;
        // Only the soft limit drops. An unprivileged process cannot raise a hard limit again, so
        // lowering that one would make the outage permanent.
        if (giu) r.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &r);
    };

    istante ora = utc(10, 30);
    int misure = 0;
    // Stays at -1 unless the outage really ends, so a run that never got to 16:00 cannot match the
    // expected count.
    int righeDuranteGuasto = -1;
    bool giu = false;
    std::vector<std::string> log;
    dipendenzeCiclo d{*a,
                      [&](const serie&) {
                          ++misure;
                          risultato r;
                          r.Download = 500;
                          r.ByteGiu = 600;
                          r.ByteSu = 400;
                          r.Modo = "tcp";
                          // The fake test takes 20 s, yet the stored rows carry the time it
                          // started: the first is expected at 10:30 exactly.
                          ora += seconds(20);
                          return esitoMisura{r, {}};
                      },
                      [&] { return ora; },
                      [&](istante t) {
                          // Bounded whatever the loop does: the fake day ends at 20:00.
                          if (t >= utc(20) || misure > 50) return false;
                          // The clock never runs backwards, even if the loop asks to sleep until a
                          // moment already past.
                          ora = std::max(ora, t);
                          // The fault starts and ends inside the sleep, before the loop acts on
                          // waking: the 11:00 test already finds storage down, the 16:00 slot
                          // finds it back.
                          if (!giu && ora >= utc(11) && ora < utc(16)) {
                              ingiu(giu = true);
                          } else if (giu && ora >= utc(16)) {
                              ingiu(giu = false);
                              // Before the loop wakes and writes what waits.
                              righeDuranteGuasto =
                                  static_cast<int>(a->leggi({}).valore.value().size());
                          }
                          return true;
                      },
                      [] { return 0.0; },
                      {},
                      nullptr,
                      [&](std::string_view t) { log.emplace_back(t); },
                      {}};
    const auto o = std::get<opzioniSorveglianza>(leggiOpzioni(std::vector<std::string_view>{
        "--server", "http://s", "--every", "1h", "--jitter", "0s", "--budget", "0.0000065"}));
    ciclo(o, "casa", d).continua();
    // Reached with the fault still on only if the loop stopped early. The limit must be lifted
    // before the reads below and before other tests in this process write files.
    if (giu) ingiu(false);

    // 10:30 and each hour to 15:00 measured; from 16:00 the budget is spent.
    EXPECT_EQ(misure, 6);
    EXPECT_EQ(righeDuranteGuasto, 1);  // only the 10:30 test's row reached the database
    // A newly opened archive reads what was really stored, independent of the object that lived
    // through the outage.
    const auto righe = apriArchivio(database)->leggi({}).valore.value();
    std::string tipi;
    std::set<istante> istanti;
    for (const auto& r : righe) {
        tipi += testoTipo(r.tipo).front();
        istanti.insert(r.quando);
    }
    EXPECT_EQ(tipi, "mmmmmmssss");
    // A row written twice would share its time with its copy and make the set smaller than the
    // list.
    EXPECT_EQ(istanti.size(), righe.size());
    ASSERT_FALSE(righe.empty());
    EXPECT_EQ(righe.front().quando, utc(10, 30));
    EXPECT_EQ(righe.back().quando, utc(19));
    const auto quante = [&](std::string_view frammento) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(frammento) != std::string::npos;
        });
    };
    // Five hourly slots fall within the outage, yet the log gets a single line when it starts and
    // a single one when it ends.
    EXPECT_EQ(quante("storage: failing"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(quante("storage: working again"), 1) << ::testing::PrintToString(log);
    // The archive closes before its files go. In the PostgreSQL case there are none, and remove
    // just returns false for a missing path.
    a.reset();
    for (const char* fine : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + fine);
}

// Each fault becomes a test of its own; the names are plain letters because GoogleTest accepts no
// spaces or punctuation in them.
INSTANTIATE_TEST_SUITE_P(Guasti, Interruzione,
                         ::testing::Values(tipoGuasto::discoPieno, tipoGuasto::postgresFermo),
                         [](const auto& i) {
                             return i.param == tipoGuasto::discoPieno ? "SQLiteDiscoPieno"
                                                                      : "PostgreSQLFermo";
                         });

}  // namespace
}  // namespace zorarezo::sorveglianza
