// One set of storage tests for both databases. PostgreSQL runs against the throwaway
// cluster whose connection text the test stage puts in ZORAREZO_TEST_POSTGRES (a URI
// naming the database "postgres" with its parameters after it: "postgresql:///postgres?
// host=…"); without it those cases say they are skipped.
#include "sorveglianza/deposito/archivio.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "lentezza.hpp"
#include "sorveglianza/deposito/archivio_sql.hpp"
#include "sorveglianza/deposito/connessione_postgres.hpp"
#include "sorveglianza/deposito/connessione_sqlite.hpp"
#include "sorveglianza/servizio/api.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante t(int minuti) {
    return istante(seconds(1'800'000'000) + minutes(minuti));
}

std::string nomeCasuale(std::string_view prefisso) {
    std::random_device r;
    return std::string(prefisso) + std::to_string(r()) + std::to_string(::getpid());
}

voceArchivio misurato(std::string server, int minuti, double download, std::int64_t byte) {
    risultato r;
    r.Nodo = "nodo <&>";
    r.Download = download;
    r.Upload = 40.25;
    r.LatenzaMed = 12.5;
    r.Flussi = 4;
    r.Durata = 10;
    r.ByteGiu = byte / 2;
    r.ByteSu = byte / 2;
    r.Modo = "tcp";
    r.Quando = "17.12.2026 10:00";
    figureCarico f;
    f.inviate = 10;
    f.risposte = true;
    f.mediana = 80;
    f.rpm = 512;
    r.CaricoGiu = f;
    voceArchivio v;
    v.quando = t(minuti);
    v.server = std::move(server);
    v.sonda = "casa";
    v.figure = figureDi(r);
    v.byte = byte;
    v.altroTraffico = 1234;
    return v;
}

voceArchivio altro(tipoRisultato tipo, std::string server, int minuti, std::string motivo) {
    voceArchivio v;
    v.quando = t(minuti);
    v.server = std::move(server);
    v.sonda = "casa";
    v.tipo = tipo;
    v.motivo = std::move(motivo);
    return v;
}

// Everything but the id the database gave.
void uguali(const voceArchivio& a, const voceArchivio& b) {
    EXPECT_EQ(a.quando, b.quando);
    EXPECT_EQ(a.server, b.server);
    EXPECT_EQ(a.sonda, b.sonda);
    EXPECT_EQ(a.tipo, b.tipo);
    EXPECT_EQ(a.motivo, b.motivo);
    EXPECT_EQ(a.byte, b.byte);
    EXPECT_EQ(a.altroTraffico, b.altroTraffico);
    EXPECT_EQ(a.occupata, b.occupata);
    EXPECT_EQ(a.incidente, b.incidente);
    ASSERT_EQ(a.figure.size(), b.figure.size());
    for (std::size_t i = 0; i < a.figure.size(); ++i) {
        EXPECT_EQ(a.figure[i].chiave, b.figure[i].chiave);
        EXPECT_EQ(a.figure[i].numero, b.figure[i].numero) << a.figure[i].chiave;
        EXPECT_EQ(a.figure[i].testo, b.figure[i].testo) << a.figure[i].chiave;
    }
}

// A fresh, empty database of either kind, removed afterwards.
class banco {
  public:
    virtual ~banco() = default;
    virtual std::unique_ptr<connessioneSQL> connessione() = 0;
    std::unique_ptr<archivio> apri() { return std::make_unique<archivioSQL>(connessione()); }
};

class bancoSQLite final : public banco {
  public:
    bancoSQLite()
        : percorso_(std::filesystem::temp_directory_path() /
                    (nomeCasuale("sorveglianza") + ".db")) {}
    ~bancoSQLite() override {
        for (const char* fine : {"", "-wal", "-shm"}) {
            std::filesystem::remove(percorso_.string() + fine);
        }
    }
    std::unique_ptr<connessioneSQL> connessione() override { return apriSQLite(percorso_); }
    std::string percorso() const { return percorso_; }

  private:
    std::filesystem::path percorso_;
};

class bancoPostgres final : public banco {
  public:
    explicit bancoPostgres(std::string base) : base_(std::move(base)), nome_(nomeCasuale("p")) {
        amministra("CREATE DATABASE " + nome_);
    }
    ~bancoPostgres() override { amministra("DROP DATABASE IF EXISTS " + nome_ + " WITH (FORCE)"); }
    std::unique_ptr<connessioneSQL> connessione() override {
        std::string uri = base_;
        uri.replace(uri.find("/postgres?"), 9, "/" + nome_);
        return apriPostgres(uri);
    }

  private:
    void amministra(const std::string& sql) {
        auto c = apriPostgres(base_);
        if (auto e = c->esegui(sql)) ADD_FAILURE() << *e;
    }
    std::string base_;
    std::string nome_;
};

enum class tipoBanco { sqlite, postgres };

class Archivio : public ::testing::TestWithParam<tipoBanco> {
  protected:
    void SetUp() override {
        if (GetParam() == tipoBanco::postgres && std::getenv("ZORAREZO_TEST_POSTGRES") == nullptr) {
            GTEST_SKIP() << "ZORAREZO_TEST_POSTGRES is not set";
        }
        banco_ = nuovoBanco();
    }
    // Another empty database of the same kind.
    std::unique_ptr<banco> nuovoBanco() const {
        if (GetParam() == tipoBanco::sqlite) return std::make_unique<bancoSQLite>();
        return std::make_unique<bancoPostgres>(std::getenv("ZORAREZO_TEST_POSTGRES"));
    }
    std::unique_ptr<banco> banco_;
};

TEST_P(Archivio, KeepsEveryKindOfResultWithItsFigures) {
    auto a = banco_->apri();
    std::vector<voceArchivio> scritte = {
        misurato("http://a", 0, 180.5, 1'000'000),
        altro(tipoRisultato::fallito, "http://a", 60, "cannot reach http://a: refused"),
        altro(tipoRisultato::saltato, "http://b", 61, "monthly budget: over"),
        misurato("http://b", 120, 95.125, 2'000'000),
    };
    scritte[3].occupata = true;
    scritte[3].altroTraffico.reset();
    for (const auto& v : scritte) ASSERT_TRUE(a->aggiungi(v).valore);

    const auto tutte = a->leggi({});
    ASSERT_TRUE(tutte.valore) << tutte.errore;
    ASSERT_EQ(tutte.valore->size(), scritte.size());
    for (std::size_t i = 0; i < scritte.size(); ++i) uguali((*tutte.valore)[i], scritte[i]);
    EXPECT_EQ(numeroDi((*tutte.valore)[0].figure, "latenza_carico_download_ms"), 80);
    EXPECT_FALSE(numeroDi((*tutte.valore)[0].figure, "perdita_download_pct"));

    struct caso {
        filtroArchivio f;
        std::vector<std::size_t> attese;
    };
    const std::vector<caso> casi = {
        {{t(60), std::nullopt, std::nullopt, std::nullopt, 100}, {1, 2, 3}},
        {{t(1), t(61), std::nullopt, std::nullopt, 100}, {1, 2}},
        {{std::nullopt, std::nullopt, "http://b", std::nullopt, 100}, {2, 3}},
        {{std::nullopt, std::nullopt, std::nullopt, "altrove", 100}, {}},
        {{std::nullopt, std::nullopt, std::nullopt, "casa", 2}, {2, 3}},  // the newest two
    };
    for (const auto& c : casi) {
        const auto letti = a->leggi(c.f);
        ASSERT_TRUE(letti.valore);
        ASSERT_EQ(letti.valore->size(), c.attese.size());
        for (std::size_t i = 0; i < c.attese.size(); ++i) {
            EXPECT_EQ((*letti.valore)[i].quando, scritte[c.attese[i]].quando);
        }
    }
}

TEST_P(Archivio, AnswersTheQuestionsOfTheScheduleAndBudget) {
    auto a = banco_->apri();
    EXPECT_FALSE(a->ultimo("http://a", "casa").valore.value());
    EXPECT_EQ(a->byteDal(t(0), "casa").valore, 0);
    a->aggiungi(misurato("http://a", 0, 100, 1'000));
    a->aggiungi(misurato("http://a", 10, 100, 3'000));
    a->aggiungi(altro(tipoRisultato::fallito, "http://a", 20, "down"));
    a->aggiungi(misurato("http://b", 30, 100, 5'000));
    EXPECT_EQ(a->ultimo("http://a", "casa").valore.value(), std::optional<istante>(t(20)));
    EXPECT_FALSE(a->ultimo("http://a", "altrove").valore.value());
    EXPECT_EQ(a->byteUltimaMisura("http://a", "casa").valore, 3'000);
    EXPECT_EQ(a->byteDal(t(5), "casa").valore, 8'000);
    EXPECT_EQ(a->byteDal(t(5), "altrove").valore, 0);
}

TEST_P(Archivio, IncidentsAndRetention) {
    auto a = banco_->apri();
    const auto id = a->apriIncidente(
        {0, "http://a", "casa", tipoIncidente::regole, "download_mbit<200", t(0), std::nullopt});
    ASSERT_TRUE(id.valore) << id.errore;
    auto v = misurato("http://a", 5, 10, 100);
    v.incidente = *id.valore;
    a->aggiungi(v);
    ASSERT_TRUE(a->chiudiIncidente(*id.valore, t(50)).valore);
    const auto elenco = a->incidenti({});
    ASSERT_TRUE(elenco.valore);
    ASSERT_EQ(elenco.valore->size(), 1u);
    EXPECT_EQ(elenco.valore->at(0).chiuso, std::optional<istante>(t(50)));
    EXPECT_EQ(a->leggi({}).valore->at(0).incidente, *id.valore);

    a->aggiungi(misurato("http://a", 100, 10, 100));
    EXPECT_EQ(a->conserva(t(60)).valore, 1);
    EXPECT_EQ(a->leggi({}).valore->size(), 1u);
    EXPECT_TRUE(a->incidenti({}).valore->empty());
}

// A database an older watcher left: its schema, and rows as that watcher wrote them, with
// the columns it knew by name. Today's archive must migrate it in place and read every row
// back as it was.
struct vecchiaVersione {
    int versione;
    std::vector<std::string_view> righe;
};

constexpr std::string_view misurataVecchia =
    "INSERT INTO risultati (istante, server, sonda, tipo, motivo, byte, altro_traffico, "
    "occupata, nodo, download_mbit, latenza_carico_upload_p99_ms, rpm_download, voto_carico) "
    "VALUES (1800000000, 'http://vecchio', 'casa', 'misurato', '', 7, 3, 1, 'nodo 1', 3.5, "
    "81.25, 512, 'B')";

const std::vector<vecchiaVersione>& vecchieVersioni() {
    static const std::vector<vecchiaVersione> v = {
        {1,
         {misurataVecchia,
          "INSERT INTO risultati (istante, server, sonda, tipo, motivo, byte, occupata) "
          "VALUES (1800000060, 'http://vecchio', 'casa', 'fallito', 'down', 0, 0)"}},
        // Incidents came in, and a result links the one open when it was stored.
        {2,
         {"INSERT INTO incidenti (server, sonda, tipo, testo, aperto) VALUES "
          "('http://vecchio', 'casa', 'guasto', 'down', 1800000060)",
          misurataVecchia,
          "INSERT INTO risultati (istante, server, sonda, tipo, motivo, byte, occupata, "
          "incidente) VALUES (1800000060, 'http://vecchio', 'casa', 'fallito', 'down', 0, 0, "
          "(SELECT MAX(id) FROM incidenti))"}},
    };
    return v;
}

TEST_P(Archivio, OpensADatabaseOfEachOlderSchemaWithItsRows) {
    ASSERT_EQ(vecchieVersioni().size(), static_cast<std::size_t>(versioneSchema() - 1))
        << "every older version needs its rows here";
    for (const auto& vecchia : vecchieVersioni()) {
        SCOPED_TRACE("schema version " + std::to_string(vecchia.versione));
        auto b = nuovoBanco();
        {
            auto c = b->connessione();
            migra(*c, vecchia.versione);
            ASSERT_EQ(versioneArchivio(*c), vecchia.versione);
            for (const auto riga : vecchia.righe) ASSERT_FALSE(c->esegui(riga)) << riga;
        }
        auto a = b->apri();
        const auto righe = a->leggi({});
        ASSERT_TRUE(righe.valore) << righe.errore;
        ASSERT_EQ(righe.valore->size(), 2u);
        const auto& misurata = righe.valore->at(0);
        EXPECT_EQ(misurata.quando, t(0));
        EXPECT_EQ(misurata.server, "http://vecchio");
        EXPECT_EQ(misurata.tipo, tipoRisultato::misurato);
        EXPECT_EQ(misurata.byte, 7);
        EXPECT_EQ(misurata.altroTraffico, 3);
        EXPECT_TRUE(misurata.occupata);
        std::string figure;
        for (const auto& f : misurata.figure) {
            figure +=
                std::string(f.chiave) + "=" + (f.numero ? numeroJSON(*f.numero) : f.testo) + " ";
        }
        // What it held and nothing more: the keys the record gained since stay empty.
        EXPECT_EQ(figure,
                  "nodo=nodo 1 download_mbit=3.5 latenza_carico_upload_p99_ms=81.25 "
                  "rpm_download=512 voto_carico=B ");
        const auto& fallita = righe.valore->at(1);
        EXPECT_EQ(fallita.tipo, tipoRisultato::fallito);
        EXPECT_EQ(fallita.motivo, "down");
        EXPECT_TRUE(fallita.figure.empty());
        EXPECT_FALSE(misurata.incidente);

        const auto incidenti = a->incidenti({});
        ASSERT_TRUE(incidenti.valore) << incidenti.errore;
        if (vecchia.versione >= 2) {
            ASSERT_EQ(incidenti.valore->size(), 1u);
            EXPECT_EQ(incidenti.valore->at(0).tipo, tipoIncidente::guasto);
            EXPECT_FALSE(incidenti.valore->at(0).chiuso);
            EXPECT_EQ(fallita.incidente, incidenti.valore->at(0).id);
            EXPECT_TRUE(a->chiudiIncidente(incidenti.valore->at(0).id, t(5)).valore);
        } else {
            EXPECT_TRUE(incidenti.valore->empty());
            EXPECT_FALSE(fallita.incidente);
        }
        EXPECT_TRUE(
            a->apriIncidente({0, "http://vecchio", "casa", tipoIncidente::guasto, "x", t(9), {}})
                .valore);
        // Today's results go in beside the old ones, every key with its column.
        ASSERT_TRUE(a->aggiungi(misurato("http://nuovo", 10, 1, 1)).valore);
        filtroArchivio soloNuovo;
        soloNuovo.server = "http://nuovo";
        const auto nuove = a->leggi(soloNuovo);
        ASSERT_TRUE(nuove.valore) << nuove.errore;
        ASSERT_EQ(nuove.valore->size(), 1u);
        uguali(nuove.valore->at(0), misurato("http://nuovo", 10, 1, 1));
        EXPECT_TRUE(numeroDi(nuove.valore->at(0).figure, "latenza_riposo_mediana_ms"));
        auto c = b->connessione();
        EXPECT_EQ(versioneArchivio(*c), versioneSchema());
    }
}

TEST_P(Archivio, RefusesADatabaseOfANewerSchema) {
    { auto a = banco_->apri(); }
    auto c = banco_->connessione();
    ASSERT_FALSE(c->esegui("UPDATE versione_schema SET versione = 99"));
    EXPECT_THROW(archivioSQL(banco_->connessione()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Basi, Archivio, ::testing::Values(tipoBanco::sqlite, tipoBanco::postgres),
                         [](const auto& i) {
                             return i.param == tipoBanco::sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST(ArchivioPostgres, GivesBackWhatSQLiteGivesForTheSameResults) {
    const char* base = std::getenv("ZORAREZO_TEST_POSTGRES");
    if (base == nullptr) GTEST_SKIP() << "ZORAREZO_TEST_POSTGRES is not set";
    bancoSQLite s;
    bancoPostgres p(base);
    auto a = s.apri();
    auto b = p.apri();
    for (auto* x : {a.get(), b.get()}) {
        x->aggiungi(misurato("http://a", 0, 0.1 + 0.2, 123'456'789'012));
        x->aggiungi(altro(tipoRisultato::saltato, "http://a", 1, "budget ünïcode"));
        x->aggiungi(misurato("http://a", 2, 1e-7, 1));
    }
    const auto da = a->leggi({}).valore.value();
    const auto db = b->leggi({}).valore.value();
    ASSERT_EQ(da.size(), db.size());
    for (std::size_t i = 0; i < da.size(); ++i) uguali(da[i], db[i]);
    // What the API serves, byte for byte.
    EXPECT_EQ(jsonRisultati(da), jsonRisultati(db));
    EXPECT_EQ(csvRisultati(da), csvRisultati(db));
}

TEST(ArchivioSQLite, AKillDuringWritesLeavesWholeRowsAndASoundFile) {
    bancoSQLite s;
    s.apri();  // the schema, before the writer starts
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        auto a = s.apri();
        for (int i = 0;; ++i) a->aggiungi(misurato("http://a", i, i, 1000 + i));
    }
    // Wait for some rows, bounded, then kill the writer wherever it is.
    const auto limite = steady_clock::now() + prova::entro(5s, 10s);
    std::int64_t righe = 0;
    while (righe < 50 && steady_clock::now() < limite) {
        auto c = s.connessione();
        c->esegui("SELECT COUNT(*) FROM risultati", {},
                  [&](const rigaSQL& r) { righe = r.intero(0); });
    }
    ::kill(figlio, SIGKILL);
    int stato = 0;
    ::waitpid(figlio, &stato, 0);
    ASSERT_GE(righe, 50);

    auto c = s.connessione();
    std::string integrita;
    c->esegui("PRAGMA integrity_check", {}, [&](const rigaSQL& r) { integrita = r.testo(0); });
    EXPECT_EQ(integrita, "ok");
    auto a = s.apri();
    const auto tutte = a->leggi({}).valore.value();
    EXPECT_GE(static_cast<std::int64_t>(tutte.size()), righe);
    for (const auto& v : tutte) {
        EXPECT_EQ(v.byte, 1000 + (v.quando - t(0)) / minutes(1));
        EXPECT_EQ(v.figure.size(), tutte.front().figure.size());
    }
}

// SQLite opens a FIFO without waiting, then waits for ever on its first read: a path that
// names something other than a regular file is refused before SQLite sees it.
TEST(ArchivioSQLite, PathsThatAreNoFileRefusedAtOnce) {
    const auto cartella = std::filesystem::path(::testing::TempDir()) /
                          ("archivio_fifo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(cartella);
    const auto fifo = (cartella / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& percorso : {fifo, cartella.string(), std::string("/dev/null")}) {
        const auto inizio = steady_clock::now();
        try {
            (void)apriSQLite(percorso);
            ADD_FAILURE() << percorso << " was taken for a database";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos)
                << e.what();
        }
        EXPECT_LT(steady_clock::now() - inizio, prova::entro(1s, 2s)) << percorso;
    }
    std::filesystem::remove_all(cartella);
}

TEST(ArchivioPostgres, ConnectionTextsAreLoggedWithoutPasswords) {
    EXPECT_EQ(senzaSegreti("postgresql://watch:s3cret@db.example/zr?sslmode=require"),
              "postgresql://watch:***@db.example/zr?sslmode=require");
    EXPECT_EQ(senzaSegreti("postgres://watch@/zr?host=/run&password=s3cret&port=5"),
              "postgres://watch@/zr?host=/run&password=***&port=5");
    EXPECT_EQ(senzaSegreti("/var/lib/zorarezo-watch/a:b@c.db"), "/var/lib/zorarezo-watch/a:b@c.db");
}

}  // namespace
}  // namespace zorarezo::sorveglianza
