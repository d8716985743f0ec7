#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sorveglianza/servizio/api.hpp"
#include "sorveglianza/servizio/ciclo.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono;

istante utc(int h) {
    return istante(sys_days(year(2026) / 5 / 10) + hours(h));
}

std::vector<voceArchivio> esempio() {
    risultato r;
    r.Nodo = "nodo, \"primo\"";
    r.Download = 180.5;
    r.Upload = 1e-7;
    r.Modo = "tcp";
    voceArchivio m;
    m.id = 1;
    m.quando = utc(10);
    m.server = "http://a";
    m.sonda = "casa";
    m.figure = figureDi(r);
    m.byte = 1000;
    m.altroTraffico = 5;
    m.incidente = 3;
    voceArchivio s;
    s.id = 2;
    s.quando = utc(11);
    s.server = "http://a";
    s.sonda = "casa";
    s.tipo = tipoRisultato::saltato;
    s.motivo = "=budget\nover";
    s.occupata = true;
    return {m, s};
}

TEST(Api, JsonCarriesTheRecordUnderTheClientsKeysAndTheWatchersFields) {
    const auto a = nlohmann::json::parse(jsonRisultati(esempio()));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0]["download_mbit"], 180.5);
    EXPECT_EQ(a[0]["upload_mbit"], 1e-7);
    EXPECT_EQ(a[0]["nodo"], "nodo, \"primo\"");
    EXPECT_EQ(a[0]["istante"], "2026-05-10T10:00:00Z");
    EXPECT_EQ(a[0]["tipo"], "misurato");
    EXPECT_EQ(a[0]["byte"], 1000);
    EXPECT_EQ(a[0]["altro_traffico"], 5);
    EXPECT_EQ(a[0]["incidente"], 3);
    EXPECT_EQ(a[1]["tipo"], "saltato");
    EXPECT_EQ(a[1]["motivo"], "=budget\nover");
    EXPECT_TRUE(a[1]["altro_traffico"].is_null());
    EXPECT_EQ(a[1]["occupata"], true);
    EXPECT_FALSE(a[1].contains("download_mbit"));
    EXPECT_EQ(jsonRisultati({}), "[]\n");
}

TEST(Api, CsvHasEveryColumnAndQuotesWhatNeedsIt) {
    const auto csv = csvRisultati(esempio());
    const auto prima = csv.substr(0, csv.find("\r\n"));
    EXPECT_EQ(prima.rfind("istante,server,sonda,tipo,motivo,byte,altro_traffico,occupata,incidente,"
                          "nodo,download_mbit",
                          0),
              0u);
    EXPECT_NE(csv.find("2026-05-10T10:00:00Z,http://a,casa,misurato,,1000,5,0,3,\"nodo, "
                       "\"\"primo\"\"\",180.5,1e-7"),
              std::string::npos)
        << csv;
    // A text a spreadsheet would run as a formula is not left to start with "=".
    EXPECT_NE(csv.find("saltato,\"'=budget\nover\",0,,1,"), std::string::npos) << csv;
}

TEST(Api, CsvCellsThatASpreadsheetWouldRunAreDefusedAndNumbersAreLeftAlone) {
    struct caso {
        const char* testo;
        const char* campo;  // as the CSV line carries it
    };
    for (const auto& c : {
             caso{"=1+2", "'=1+2"},
             {"+1+2", "'+1+2"},
             {"-1+2", "'-1+2"},
             {"@SUM(A1)", "'@SUM(A1)"},
             {"\t=1+1", "'\t=1+1"},
             {"\r=1+1", "\"'\r=1+1\""},
             {"\t=HYPERLINK(\"http://x\")", "\"'\t=HYPERLINK(\"\"http://x\"\")\""},
             {"-", "'-"},
             {"-e5", "'-e5"},
             {"-1.5e", "'-1.5e"},
             {"-inf", "'-inf"},
             {"-0x1p3", "'-0x1p3"},
             {"-12", "-12"},
             {"+3.25", "+3.25"},
             {"-.5E-3", "-.5E-3"},
             {"1=1", "1=1"},
             {"http://a", "http://a"},
         }) {
        voceArchivio v;
        v.quando = utc(10);
        v.server = c.testo;
        v.sonda = "casa";
        v.tipo = tipoRisultato::fallito;
        v.motivo = c.testo;
        const std::string atteso = std::string(",") + c.campo + ",casa,fallito," + c.campo + ",";
        EXPECT_NE(csvRisultati({v}).find(atteso), std::string::npos) << c.testo;
    }
}

TEST(Api, MetricsShowTheNewestMeasuredFiguresAndTheCounts) {
    const auto t = testoMetriche(esempio(), 4, 1);
    // In base units: 180.5 Mbit/s is 22562500 bytes a second.
    EXPECT_NE(t.find("zorarezo_watch_download_bytes_per_second{server=\"http://a\",probe=\"casa\"} "
                     "22562500\n"),
              std::string::npos);
    EXPECT_NE(
        t.find("zorarezo_watch_results{server=\"http://a\",probe=\"casa\",kind=\"saltato\"} 1"),
        std::string::npos);
    EXPECT_NE(t.find("zorarezo_watch_notifications_total{outcome=\"failed\"} 1\n"),
              std::string::npos);
    EXPECT_EQ(t.find("perdita_download_pct"), std::string::npos);
}

TEST(Api, QueryBounds) {
    std::string errore;
    const auto f = filtroDaQuery(
        "da=2026-05-10T10%3A00%3A00Z&a=2026-05-11&server=http%3A%2F%2Fa&"
        "sonda=c+a&altro=1",
        errore);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->da, utc(10));
    EXPECT_EQ(f->a, utc(24));
    EXPECT_EQ(f->server, "http://a");
    EXPECT_EQ(f->sonda, "c a");
    for (const char* q : {"da=ieri", "a=2026-13-01", "da=%", "a"}) {
        EXPECT_FALSE(filtroDaQuery(q, errore)) << q;
    }
    EXPECT_TRUE(filtroDaQuery("", errore));
    EXPECT_TRUE(filtroDaQuery("server=%zz&&=", errore));
}

}  // namespace
}  // namespace zorarezo::sorveglianza
