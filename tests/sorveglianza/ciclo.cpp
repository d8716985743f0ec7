#include "sorveglianza/servizio/ciclo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "sorveglianza/deposito/archivio_sql.hpp"
#include "sorveglianza/deposito/connessione_sqlite.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante utc(int a, unsigned m, unsigned g, int h, int mi = 0) {
    return istante(sys_days(year(a) / month(m) / day(g)) + hours(h) + minutes(mi));
}

// A watcher's world in memory: a clock that moves only when the loop sleeps, a scripted
// measurement (download Mbit/s, or nullopt for a test that cannot run, from the server's
// own script in `copioni` or else the shared one; a test whose upload the server broke off
// where `rotte` says so), interface counters
// that grow by `altroPerSecondo` bytes a second, and a SQLite file.
class mondo {
  public:
    mondo()
        : percorso_(std::filesystem::temp_directory_path() /
                    ("ciclo" + std::to_string(std::random_device{}()) + ".db")),
          a(std::make_unique<archivioSQL>(apriSQLite(percorso_))) {}
    ~mondo() {
        a.reset();
        for (const char* fine : {"", "-wal", "-shm"})
            std::filesystem::remove(percorso_.string() + fine);
    }

    dipendenzeCiclo dipendenze() {
        return {*a,
                [this](const serie& s) {
                    auto proprio = copioni.find(s.bersaglio);
                    auto& c = proprio == copioni.end() ? copione : proprio->second;
                    const auto prossimo = c.empty() ? std::optional<double>(500) : c.front();
                    if (!c.empty()) c.pop_front();
                    if (!prossimo) return esitoMisura{std::nullopt, "cannot reach it: refused"};
                    risultato r;
                    if (!rotte.empty()) {
                        if (rotte.front()) r.Interrotte.push_back({direzione::su, 1.3});
                        rotte.pop_front();
                    }
                    r.Download = *prossimo;
                    r.ByteGiu = 600;
                    r.ByteSu = 400;
                    r.Modo = "tcp";
                    ora += seconds(20);  // a test takes time
                    return esitoMisura{r, {}};
                },
                [this] { return ora; },
                [this](istante t) {
                    if (sonni-- <= 0) return false;
                    ora = std::max(ora, t);
                    return true;
                },
                [] { return 0.0; },
                [this]() -> std::optional<contatori> {
                    if (!contatoriVisibili) return std::nullopt;
                    const auto s = static_cast<std::uint64_t>(ora.time_since_epoch().count());
                    return contatori{s * altroPerSecondo + 1000, 0};
                },
                nullptr,
                [this](std::string_view t) { log.emplace_back(t); },
                {}};
    }

    std::vector<voceArchivio> righe() { return a->leggi({}).valore.value(); }

  private:
    std::filesystem::path percorso_;

  public:
    std::unique_ptr<archivio> a;
    istante ora = utc(2026, 5, 10, 10, 30);
    std::deque<std::optional<double>> copione;
    std::map<std::string, std::deque<std::optional<double>>> copioni;
    std::deque<bool> rotte;
    int sonni = 1000;
    bool contatoriVisibili = false;
    std::uint64_t altroPerSecondo = 0;
    std::vector<std::string> log;
};

// The world's database behind a switch: while `giu` is set every operation fails, as a
// database that went away does, and nothing reaches the file.
class archivioInterrotto final : public archivio {
  public:
    explicit archivioInterrotto(archivio& a) : a_(a) {}
    bool giu = false;

    esitoArchivio<std::int64_t> aggiungi(const voceArchivio& v) override {
        return giu ? via<std::int64_t>() : a_.aggiungi(v);
    }
    esitoArchivio<std::vector<voceArchivio>> leggi(const filtroArchivio& f) override {
        return giu ? via<std::vector<voceArchivio>>() : a_.leggi(f);
    }
    esitoArchivio<std::int64_t> byteDal(istante inizio, const std::string& sonda) override {
        return giu ? via<std::int64_t>() : a_.byteDal(inizio, sonda);
    }
    esitoArchivio<std::optional<istante>> ultimo(const std::string& server,
                                                 const std::string& sonda) override {
        return giu ? via<std::optional<istante>>() : a_.ultimo(server, sonda);
    }
    esitoArchivio<std::int64_t> byteUltimaMisura(const std::string& server,
                                                 const std::string& sonda) override {
        return giu ? via<std::int64_t>() : a_.byteUltimaMisura(server, sonda);
    }
    esitoArchivio<std::int64_t> apriIncidente(const incidenteArchivio& i) override {
        return giu ? via<std::int64_t>() : a_.apriIncidente(i);
    }
    esitoArchivio<bool> chiudiIncidente(std::int64_t id, istante quando) override {
        return giu ? via<bool>() : a_.chiudiIncidente(id, quando);
    }
    esitoArchivio<std::vector<incidenteArchivio>> incidenti(const filtroArchivio& f) override {
        return giu ? via<std::vector<incidenteArchivio>>() : a_.incidenti(f);
    }
    esitoArchivio<std::int64_t> conserva(istante limite) override {
        return giu ? via<std::int64_t>() : a_.conserva(limite);
    }

  private:
    template <class T>
    static esitoArchivio<T> via() {
        return {std::nullopt, "server closed the connection unexpectedly"};
    }
    archivio& a_;
};

opzioniSorveglianza opzioniDi(std::vector<std::string_view> a) {
    a.insert(a.begin(), {"--server", "http://s"});
    return std::get<opzioniSorveglianza>(leggiOpzioni(a));
}

std::string tipi(const std::vector<voceArchivio>& righe) {
    std::string o;
    for (const auto& r : righe) o += testoTipo(r.tipo).front();
    return o;
}

TEST(Ciclo, AnIncidentOpensAfterItsRetestAndClosesOnceWithOneNotificationEach) {
    mondo m;
    m.copione = {300, 100, 100, 100, 300, 300, 300, 300};
    const auto o = opzioniDi({"--alert", "download_mbit<200", "--alert-after", "2/3"});
    const auto frasi =
        std::filesystem::temp_directory_path() / ("frasi" + std::to_string(std::random_device{}()));
    // The shell is the test's own choice of command, as a user's script would be.
    codaNotifiche coda(
        {}, {{"/bin/sh", "-c", "printf '%s\\n' \"$ZORAREZO_SENTENCE\" >> " + frasi.string()}}, {},
        [](std::string_view) {});
    auto d = m.dipendenze();
    d.notifiche = &coda;
    d.cruscotto = "http://192.0.2.5:8090/";
    ciclo c(o, "casa", d);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(c.unGiro());
    const auto righe = m.righe();
    ASSERT_EQ(righe.size(), 7u);  // the third round ran its retest at once
    const auto incidenti = m.a->incidenti({}).valore.value();
    ASSERT_EQ(incidenti.size(), 1u);
    EXPECT_EQ(incidenti[0].tipo, tipoIncidente::regole);
    EXPECT_EQ(incidenti[0].testo, "download_mbit<200");
    EXPECT_EQ(incidenti[0].aperto, righe[3].quando);
    EXPECT_EQ(incidenti[0].chiuso, std::optional<istante>(righe[6].quando));
    EXPECT_FALSE(righe[2].incidente);
    EXPECT_EQ(righe[3].incidente, incidenti[0].id);
    EXPECT_EQ(righe[5].incidente, incidenti[0].id);
    EXPECT_FALSE(righe[6].incidente);
    ASSERT_TRUE(coda.attendiVuota(seconds(10)));
    EXPECT_EQ(coda.consegnate(), 2u);
    // The opening names the figure that broke the rule; the closing the one that meets it,
    // since when and for how long, both timed by the results, not by the clock of delivery.
    std::ifstream letto(frasi);
    const std::string testo((std::istreambuf_iterator<char>(letto)), {});
    std::filesystem::remove(frasi);
    const auto id = std::to_string(incidenti[0].id);
    const auto dal = testoISO(righe[3].quando);
    EXPECT_EQ(testo, "Incident " + id +
                         " opened for http://s (probe casa): download_mbit<200 broken at "
                         "100.0 Mbit/s, since " +
                         dal +
                         ". Dashboard: http://192.0.2.5:8090/\n"
                         "Incident " +
                         id +
                         " closed for http://s (probe casa): download_mbit<200 met again "
                         "at 300.0 Mbit/s, after 1m open since " +
                         dal + ". Dashboard: http://192.0.2.5:8090/\n");
}

TEST(Ciclo, TestsThatCannotRunAreStoredAndRaiseTheirOwnIncident) {
    mondo m;
    m.copione = {std::nullopt, std::nullopt, 53195.19392262705};
    const auto o = opzioniDi({"--alert-on-failure", "1/1"});
    ciclo c(o, "casa", m.dipendenze());
    EXPECT_FALSE(c.unGiro());
    EXPECT_TRUE(c.unGiro());
    const auto righe = m.righe();
    EXPECT_EQ(tipi(righe), "ffm");
    EXPECT_EQ(righe[0].motivo, "cannot reach it: refused");
    EXPECT_EQ(righe[0].byte, 0);
    const auto incidenti = m.a->incidenti({}).valore.value();
    ASSERT_EQ(incidenti.size(), 1u);
    EXPECT_EQ(incidenti[0].tipo, tipoIncidente::guasto);
    EXPECT_EQ(incidenti[0].testo, "cannot reach it: refused");
    EXPECT_TRUE(incidenti[0].chiuso);
    // The log gives a person a rate to a tenth, not the record's every digit.
    const auto misurata = std::ranges::find_if(m.log, [](const std::string& riga) {
        return riga.ends_with(": download 53195.2 Mbit/s, upload 0.0 Mbit/s");
    });
    EXPECT_NE(misurata, m.log.end()) << (m.log.empty() ? "" : m.log.back());
}

// A test the server broke off reads like a line gone slow: it is a failure, which may open a
// failure incident, and never a breach of a rule on the figures.
TEST(Ciclo, ABrokenOffTestIsAFailureNotAFigure) {
    mondo m;
    m.copione = {0, 0, 500};
    m.rotte = {true, true, false};
    const auto o = opzioniDi(
        {"--alert", "download_mbit<1", "--alert-after", "1/1", "--alert-on-failure", "1/1"});
    ciclo c(o, "casa", m.dipendenze());
    EXPECT_FALSE(c.unGiro());  // and its retest
    EXPECT_TRUE(c.unGiro());
    const auto righe = m.righe();
    EXPECT_EQ(tipi(righe), "ffm");
    EXPECT_EQ(righe[0].motivo,
              "the server broke off the upload after 1.3 s: this is not a measurement of the line");
    EXPECT_TRUE(righe[0].figure.empty());
    EXPECT_EQ(righe[0].byte, 1000) << "what it moved still counts against the budget";
    const auto incidenti = m.a->incidenti({}).valore.value();
    ASSERT_EQ(incidenti.size(), 1u);
    EXPECT_EQ(incidenti[0].tipo, tipoIncidente::guasto);
    EXPECT_EQ(incidenti[0].testo, righe[1].motivo);
    EXPECT_TRUE(incidenti[0].chiuso);
}

// The database goes away in the middle of a run, while an incident opens: the loop keeps
// testing, and once the database is back every row is stored once, in order, linked to the
// incident by its real number, and the incident opens and closes where it did.
TEST(Ciclo, AnIncidentThatOpensWhileTheDatabaseIsAwayIsStoredWholeWhenItReturns) {
    mondo m;
    m.copione = {500, 100, 100, 100, 100, 500};
    archivioInterrotto interrotto(*m.a);
    auto d = m.dipendenze();
    const dipendenzeCiclo conGuasto{interrotto, d.misura,    d.ora, d.attendi,  d.caso,
                                    {},         d.notifiche, d.log, d.cruscotto};
    const auto o = opzioniDi({"--alert", "download_mbit<200", "--alert-after", "1/1"});
    ciclo c(o, "casa", conGuasto);
    EXPECT_TRUE(c.unGiro());
    interrotto.giu = true;
    EXPECT_TRUE(c.unGiro());  // breaks the rule, and its retest opens the incident
    EXPECT_TRUE(c.unGiro());
    EXPECT_EQ(m.righe().size(), 1u) << "nothing reaches the database while it is away";
    interrotto.giu = false;
    EXPECT_TRUE(c.unGiro());  // still broken: stored beside everything that waited
    EXPECT_TRUE(c.unGiro());  // good again: the incident closes
    EXPECT_TRUE(c.svuotaAllaFine());

    const auto righe = m.righe();
    std::vector<double> download;
    for (const auto& r : righe) download.push_back(numeroDi(r.figure, "download_mbit").value());
    EXPECT_EQ(download, (std::vector<double>{500, 100, 100, 100, 100, 500}));
    const auto incidenti = m.a->incidenti({}).valore.value();
    ASSERT_EQ(incidenti.size(), 1u);
    EXPECT_EQ(incidenti[0].aperto, righe[2].quando);
    EXPECT_EQ(incidenti[0].chiuso, std::optional<istante>(righe[5].quando));
    for (std::size_t i = 0; i < righe.size(); ++i) {
        const bool dentro = i >= 2 && i <= 4;
        EXPECT_EQ(righe[i].incidente, dentro ? std::optional(incidenti[0].id) : std::nullopt)
            << "row " << i;
    }
    const auto quante = [&](std::string_view frammento) {
        return std::count_if(m.log.begin(), m.log.end(), [&](const std::string& l) {
            return l.find(frammento) != std::string::npos;
        });
    };
    EXPECT_EQ(quante("storage: failing"), 1) << ::testing::PrintToString(m.log);
    EXPECT_EQ(quante("storage: working again"), 1) << ::testing::PrintToString(m.log);
    EXPECT_EQ(quante("incident " + std::to_string(incidenti[0].id) + " closed for http://s"), 1)
        << ::testing::PrintToString(m.log);
}

// Each series has incidents of its own: one server failing opens an incident for it alone,
// and its closing leaves the other's open one as it is.
TEST(Ciclo, TheIncidentsOfTwoServersStayApart) {
    mondo m;
    m.copioni["http://a"] = {std::nullopt, std::nullopt, 500, 500};
    m.copioni["http://b"] = {100, 100, 100, 500};
    const auto o = std::get<opzioniSorveglianza>(leggiOpzioni(std::vector<std::string_view>{
        "--server", "http://a", "--server", "http://b", "--alert", "download_mbit<200",
        "--alert-after", "1/1", "--alert-on-failure", "1/1"}));
    ciclo c(o, "casa", m.dipendenze());
    // What is open after each round, and where each incident belongs.
    const auto aperti = [&] {
        std::string o;
        const auto tutti = m.a->incidenti({}).valore.value();
        for (const auto& i : tutti) {
            o += i.server + ":" + std::string(testoIncidente(i.tipo)) +
                 (i.chiuso ? ":closed " : ":open ");
        }
        return o;
    };
    c.unGiro();  // each opens after its retest
    EXPECT_EQ(aperti(), "http://a:guasto:open http://b:regole:open ");
    c.unGiro();  // a recovers, b does not
    EXPECT_EQ(aperti(), "http://a:guasto:closed http://b:regole:open ");
    c.unGiro();
    EXPECT_EQ(aperti(), "http://a:guasto:closed http://b:regole:closed ");

    const auto incidenti = m.a->incidenti({}).valore.value();
    std::map<std::string, std::int64_t> diServer;
    for (const auto& i : incidenti) diServer[i.server] = i.id;
    for (const auto& r : m.righe()) {
        if (r.incidente) {
            EXPECT_EQ(*r.incidente, diServer.at(r.server)) << r.server;
        }
    }
    // Each closed on its own server's first good result.
    EXPECT_LT(incidenti[0].chiuso, incidenti[1].chiuso);
}

TEST(Ciclo, TheBudgetSkipsTestsUntilTheMonthTurns) {
    mondo m;
    // 1000 bytes a test; the third would pass 2500.
    const auto o = opzioniDi({"--budget", "0.0000025"});
    ciclo c(o, "casa", m.dipendenze());
    for (int i = 0; i < 4; ++i) c.unGiro();
    m.ora = utc(2026, 6, 1, 0, 30);
    c.unGiro();
    const auto righe = m.righe();
    EXPECT_EQ(tipi(righe), "mmssm");
    EXPECT_EQ(righe[2].byte, 0);
    EXPECT_NE(righe[2].motivo.find("monthly budget"), std::string::npos) << righe[2].motivo;
}

TEST(Ciclo, ABusyLineIsWaitedForThenTestedAndFlagged) {
    struct caso {
        std::uint64_t altroPerSecondo;
        bool segnalata;
        seconds attesa;
    };
    // 5 Mbit/s is 625000 bytes a second; the wait bound is 6 s.
    for (const auto& c : {caso{100'000, false, 2s}, caso{1'000'000, true, 6s}}) {
        mondo m;
        m.contatoriVisibili = true;
        m.altroPerSecondo = c.altroPerSecondo;
        const auto o = opzioniDi({"--busy", "5", "--busy-wait", "6s"});
        ciclo giro(o, "casa", m.dipendenze());
        const istante inizio = m.ora;
        giro.unGiro();
        const auto r = m.righe().at(0);
        EXPECT_EQ(r.occupata, c.segnalata);
        EXPECT_EQ(r.quando - inizio, c.attesa);
        // 20 s of test at that rate, less the test's own 1000 bytes.
        EXPECT_EQ(r.altroTraffico, static_cast<std::int64_t>(20 * c.altroPerSecondo - 1000));
    }
}

TEST(Ciclo, TheScheduleNeitherRepeatsNorBurstsAfterARestart) {
    mondo m;
    voceArchivio vecchia;
    vecchia.quando = utc(2026, 5, 10, 5, 0);  // five hours before, then the watcher was down
    vecchia.server = "http://s";
    vecchia.sonda = "casa";
    m.a->aggiungi(vecchia);
    m.sonni = 3;
    const auto o = opzioniDi({"--every", "1h", "--jitter", "0s"});
    ciclo(o, "casa", m.dipendenze()).continua();
    std::vector<istante> quando;
    for (const auto& r : m.righe()) quando.push_back(r.quando);
    EXPECT_EQ(quando, (std::vector<istante>{utc(2026, 5, 10, 5, 0), utc(2026, 5, 10, 10, 30),
                                            utc(2026, 5, 10, 11, 0), utc(2026, 5, 10, 12, 0)}));
}

TEST(Ciclo, AnIncidentOpenBeforeARestartClosesAfterIt) {
    mondo m;
    const auto o = opzioniDi({"--alert", "download_mbit<200", "--alert-after", "1/2"});
    m.copione = {100, 100};
    ciclo(o, "casa", m.dipendenze()).unGiro();
    ASSERT_FALSE(m.a->incidenti({}).valore.value().at(0).chiuso);
    m.copione = {300, 300};
    ciclo dopo(o, "casa", m.dipendenze());
    dopo.unGiro();
    dopo.unGiro();
    const auto incidenti = m.a->incidenti({}).valore.value();
    ASSERT_EQ(incidenti.size(), 1u);
    EXPECT_TRUE(incidenti[0].chiuso);
}

}  // namespace
}  // namespace zorarezo::sorveglianza
