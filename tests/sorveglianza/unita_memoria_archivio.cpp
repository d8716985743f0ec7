// What the run loop keeps while the database is away: the queue of unstored changes, the
// budget's own count, and the log's one line per outage. The database here is a list that
// can be told to refuse every operation.
#include <gtest/gtest.h>

#include "sorveglianza/deposito/coda_archivio.hpp"
#include "sorveglianza/lavori/budget.hpp"
#include "sorveglianza/lavori/episodio.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante t(int minuti) {
    return istante(seconds(1'800'000'000) + minutes(minuti));
}

class archivioFinto final : public archivio {
  public:
    bool giu = false;
    std::vector<voceArchivio> righe;
    std::vector<incidenteArchivio> incidentiScritti;

    esitoArchivio<std::int64_t> aggiungi(const voceArchivio& v) override {
        if (giu) return {std::nullopt, "disk full"};
        righe.push_back(v);
        righe.back().id = static_cast<std::int64_t>(righe.size());
        return {righe.back().id, {}};
    }
    esitoArchivio<std::int64_t> apriIncidente(const incidenteArchivio& i) override {
        if (giu) return {std::nullopt, "disk full"};
        incidentiScritti.push_back(i);
        incidentiScritti.back().id = 100 + static_cast<std::int64_t>(incidentiScritti.size());
        return {incidentiScritti.back().id, {}};
    }
    esitoArchivio<bool> chiudiIncidente(std::int64_t id, istante quando) override {
        if (giu) return {std::nullopt, "disk full"};
        for (auto& i : incidentiScritti) {
            if (i.id == id) i.chiuso = quando;
        }
        return {true, {}};
    }
    esitoArchivio<std::vector<voceArchivio>> leggi(const filtroArchivio&) override {
        return {righe, {}};
    }
    esitoArchivio<std::int64_t> byteDal(istante, const std::string&) override { return {0, {}}; }
    esitoArchivio<std::optional<istante>> ultimo(const std::string&, const std::string&) override {
        return {std::nullopt, {}};
    }
    esitoArchivio<std::int64_t> byteUltimaMisura(const std::string&, const std::string&) override {
        return {0, {}};
    }
    esitoArchivio<std::vector<incidenteArchivio>> incidenti(const filtroArchivio&) override {
        return {incidentiScritti, {}};
    }
    esitoArchivio<std::int64_t> conserva(istante) override { return {0, {}}; }
};

voceArchivio voce(int minuti, std::int64_t byte, std::optional<std::int64_t> incidente = {}) {
    voceArchivio v;
    v.quando = t(minuti);
    v.server = "http://s";
    v.sonda = "casa";
    v.byte = byte;
    v.incidente = incidente;
    return v;
}

TEST(CodaArchivio, WritesDirectlyWhileTheDatabaseTakesWritesAndInOrderOnceItReturns) {
    archivioFinto a;
    codaArchivio c;
    EXPECT_FALSE(c.aggiungi(a, voce(0, 10)));
    a.giu = true;
    EXPECT_EQ(c.aggiungi(a, voce(60, 20)), "disk full");
    EXPECT_TRUE(c.aggiungi(a, voce(120, 30)));
    EXPECT_EQ(c.inAttesa(), 2u);
    EXPECT_EQ(c.byteDal(t(0)), 50);
    EXPECT_EQ(c.byteDal(t(61)), 30);  // only this month's, for the budget
    EXPECT_TRUE(c.svuota(a));
    EXPECT_EQ(a.righe.size(), 1u);
    a.giu = false;
    // The next write carries the waiting ones before it: no loss, no repeat, same order.
    EXPECT_FALSE(c.aggiungi(a, voce(180, 40)));
    std::vector<std::int64_t> byte;
    for (const auto& r : a.righe) byte.push_back(r.byte);
    EXPECT_EQ(byte, (std::vector<std::int64_t>{10, 20, 30, 40}));
    EXPECT_EQ(c.inAttesa(), 0u);
    EXPECT_EQ(c.byteDal(t(0)), 0);
    EXPECT_FALSE(c.svuota(a));
    EXPECT_EQ(a.righe.size(), 4u);
}

TEST(CodaArchivio, AnIncidentOpenedDuringTheOutageGetsItsRealIdForItsRowsAndItsClosing) {
    archivioFinto a;
    codaArchivio c;
    a.giu = true;
    std::optional<std::string> errore;
    const auto id = c.apriIncidente(
        a, {0, "http://s", "casa", tipoIncidente::guasto, "down", t(0), {}}, errore);
    EXPECT_LT(id, 0);
    EXPECT_TRUE(errore);
    c.aggiungi(a, voce(0, 0, id));
    c.chiudiIncidente(a, id, t(60));
    c.aggiungi(a, voce(60, 0));
    a.giu = false;
    EXPECT_FALSE(c.svuota(a));
    ASSERT_EQ(a.incidentiScritti.size(), 1u);
    const auto reale = a.incidentiScritti[0].id;
    EXPECT_EQ(c.risolvi(id), reale);
    EXPECT_EQ(a.incidentiScritti[0].chiuso, std::optional<istante>(t(60)));
    ASSERT_EQ(a.righe.size(), 2u);
    EXPECT_EQ(a.righe[0].incidente, reale);
    EXPECT_FALSE(a.righe[1].incidente);
    // Written at once when nothing waits: the database's own id, never a provisional one.
    const auto subito =
        c.apriIncidente(a, {0, "http://s", "casa", tipoIncidente::regole, "x", t(90), {}}, errore);
    EXPECT_FALSE(errore);
    EXPECT_EQ(subito, a.incidentiScritti.back().id);
}

TEST(CodaArchivio, APastItsLimitDropsTheOldestAndCountsTheResults) {
    archivioFinto a;
    codaArchivio c(3);
    a.giu = true;
    std::optional<std::string> errore;
    const auto id = c.apriIncidente(
        a, {0, "http://s", "casa", tipoIncidente::guasto, "down", t(0), {}}, errore);
    for (int i = 0; i < 4; ++i) c.aggiungi(a, voce(i, i, id));
    c.chiudiIncidente(a, id, t(10));
    // The opening and the first two results went; the closing of a dropped opening is skipped.
    EXPECT_EQ(c.inAttesa(), 3u);
    EXPECT_EQ(c.perseDaUltimaVolta(), 2);
    EXPECT_EQ(c.perseDaUltimaVolta(), 0);
    a.giu = false;
    EXPECT_FALSE(c.svuota(a));
    ASSERT_EQ(a.righe.size(), 2u);
    EXPECT_EQ(a.righe[0].byte, 2);
    EXPECT_FALSE(a.righe[0].incidente);  // never an id the database did not give
    EXPECT_TRUE(a.incidentiScritti.empty());
}

TEST(MemoriaBudget, TheMonthNeverLooksCheaperWhileTheDatabaseIsAway) {
    const istante maggio = t(0);
    const istante giugno = t(60 * 24 * 31);
    struct passo {
        istante mese;
        std::int64_t spesi;                      // a test's bytes, before the reading
        std::optional<std::int64_t> archiviati;  // nullopt: the database did not answer
        std::int64_t inCoda;
        std::int64_t attesi;
    };
    const std::vector<passo> passi = {
        {maggio, 0, 5'000, 0, 5'000},             // what is stored, from earlier runs
        {maggio, 1'000, 6'000, 0, 6'000},         // stored as soon as it ran
        {maggio, 1'000, std::nullopt, 0, 7'000},  // away: the last reading and what followed
        {maggio, 1'000, std::nullopt, 0, 8'000},
        {maggio, 0, 6'000, 2'000, 8'000},         // back, the two results still queued
        {giugno, 1'000, std::nullopt, 0, 1'000},  // a new month: only its own tests
    };
    memoriaBudget m;
    for (std::size_t i = 0; i < passi.size(); ++i) {
        const auto& p = passi[i];
        if (p.spesi > 0) m.spesi(p.mese, p.spesi);
        EXPECT_EQ(m.usati(p.mese, p.archiviati, p.inCoda), p.attesi) << "step " << i;
    }
}

TEST(Episodio, AnOutageIsSaidOnceWhenItBeginsAndOnceWhenItEnds) {
    episodio e("storage");
    EXPECT_FALSE(e.ripresa());
    const auto prima = e.guasto("ERROR:  lock timeout\nLINE 1: SELECT …\n       ^\n");
    ASSERT_TRUE(prima);
    EXPECT_EQ(*prima, "storage: failing: ERROR:  lock timeout (said once until it works again)");
    EXPECT_FALSE(e.guasto("database or disk is full"));
    EXPECT_FALSE(e.guasto("another error"));
    EXPECT_TRUE(e.inCorso());
    EXPECT_EQ(e.ripresa(), "storage: working again after 3 failed operations");
    EXPECT_FALSE(e.ripresa());
    EXPECT_TRUE(e.guasto("again"));  // a second outage is a new episode
}

}  // namespace
}  // namespace zorarezo::sorveglianza
