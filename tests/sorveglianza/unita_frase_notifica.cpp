#include <gtest/gtest.h>

#include <limits>

#include "sorveglianza/deposito/frase_notifica.hpp"
#include "zorarezo/base/utf8.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono_literals;

notifica aperta() {
    notifica n;
    n.evento = "opened";
    n.server = "http://srv.lan:8080";
    n.sonda = "casa";
    n.regole = "download_mbit<200, latenza_carico_download_ms>100";
    n.quando = "2026-12-17T10:00:00Z";
    n.dal = n.quando;
    n.incidente = 7;
    n.perRegola = {{"download_mbit<200", "download_mbit", 150.4962}};
    return n;
}

notifica chiusa() {
    auto n = aperta();
    n.evento = "closed";
    n.quando = "2026-12-17T12:15:00Z";
    n.durata = 2h + 15min;
    n.perRegola = {{"download_mbit<200", "download_mbit", 250.25},
                   {"latenza_carico_download_ms>100", "latenza_carico_download_ms", 31.04}};
    return n;
}

notifica guasto(std::string evento) {
    auto n = aperta();
    n.evento = std::move(evento);
    n.tipo = tipoIncidente::guasto;
    n.regole = "cannot reach it: refused";
    n.perRegola.clear();
    return n;
}

TEST(FraseNotifica, OneLineSaysServerCauseFiguresSinceAndDuration) {
    struct caso {
        std::string_view nome;
        notifica n;
        std::string_view frase;
    };
    auto conCruscotto = aperta();
    conCruscotto.cruscotto = "http://192.0.2.5:8090/";
    auto dueInfrante = aperta();
    dueInfrante.perRegola.push_back(
        {"latenza_carico_download_ms>100", "latenza_carico_download_ms", 230.06});
    auto senzaNumero = aperta();
    senzaNumero.incidente = 0;
    auto conPassword = aperta();
    conPassword.server = "https://user:s3cret@srv.lan/path?q=1";
    auto suPiuRighe = guasto("opened");
    suPiuRighe.regole = "HTTP 502\r\nBad gateway\tupstream";
    auto chiusoGuasto = guasto("closed");
    chiusoGuasto.durata = 45s;
    auto senzaFigura = aperta();
    senzaFigura.perRegola = {{"perdita_download_pct>1", "perdita_download_pct", std::nullopt}};
    // Rules read back from an earlier run, with no figure of this result.
    auto senzaRegole = chiusa();
    senzaRegole.perRegola.clear();
    senzaRegole.durata = 3 * 24h + 5h + 59min;
    const std::vector<caso> casi = {
        {"opened", aperta(),
         "Incident 7 opened for http://srv.lan:8080 (probe casa): download_mbit<200 broken at "
         "150.5 Mbit/s, since 2026-12-17T10:00:00Z."},
        {"closed", chiusa(),
         "Incident 7 closed for http://srv.lan:8080 (probe casa): download_mbit<200 met again "
         "at 250.2 Mbit/s, latenza_carico_download_ms>100 met again at 31.0 ms, after 2h 15m "
         "open since 2026-12-17T10:00:00Z."},
        {"two rules broken", dueInfrante,
         "Incident 7 opened for http://srv.lan:8080 (probe casa): download_mbit<200 broken at "
         "150.5 Mbit/s, latenza_carico_download_ms>100 broken at 230.1 ms, since "
         "2026-12-17T10:00:00Z."},
        {"dashboard", conCruscotto,
         "Incident 7 opened for http://srv.lan:8080 (probe casa): download_mbit<200 broken at "
         "150.5 Mbit/s, since 2026-12-17T10:00:00Z. Dashboard: http://192.0.2.5:8090/"},
        {"no number yet", senzaNumero,
         "Incident opened for http://srv.lan:8080 (probe casa): download_mbit<200 broken at "
         "150.5 Mbit/s, since 2026-12-17T10:00:00Z."},
        {"password", conPassword,
         "Incident 7 opened for https://srv.lan/path?q=1 (probe casa): download_mbit<200 broken "
         "at 150.5 Mbit/s, since 2026-12-17T10:00:00Z."},
        {"failure", guasto("opened"),
         "Incident 7 opened for http://srv.lan:8080 (probe casa): tests fail (cannot reach it: "
         "refused), since 2026-12-17T10:00:00Z."},
        {"failure over lines", suPiuRighe,
         "Incident 7 opened for http://srv.lan:8080 (probe casa): tests fail (HTTP 502  Bad "
         "gateway upstream), since 2026-12-17T10:00:00Z."},
        {"failure closed", chiusoGuasto,
         "Incident 7 closed for http://srv.lan:8080 (probe casa): tests run again, after 45s open "
         "since 2026-12-17T10:00:00Z."},
        {"figure missing", senzaFigura,
         "Incident 7 opened for http://srv.lan:8080 (probe casa): perdita_download_pct>1 broken, "
         "since 2026-12-17T10:00:00Z."},
        {"rules without figures", senzaRegole,
         "Incident 7 closed for http://srv.lan:8080 (probe casa): download_mbit<200, "
         "latenza_carico_download_ms>100 met again, after 3d 5h open since "
         "2026-12-17T10:00:00Z."},
    };
    for (const auto& c : casi) EXPECT_EQ(fraseNotifica(c.n), c.frase) << c.nome;
}

// A chat refuses a message too long, and the notice would be lost: a long cause is cut on a
// whole character, and since when and the link stay.
TEST(FraseNotifica, ALongCauseIsCutOnAWholeCharacterKeepingTheRest) {
    for (const std::string unita : {"x", "\u00e8", "\u20ac"}) {
        auto n = guasto("opened");
        n.cruscotto = "http://192.0.2.5:8090/";
        n.regole.clear();
        for (int i = 0; i < 3000; ++i) n.regole += unita;
        const auto f = fraseNotifica(n);
        EXPECT_LT(f.size(), 1200u) << unita;
        EXPECT_EQ(riparaUTF8(f), f) << unita;
        EXPECT_NE(f.find(unita + "\u2026, since 2026-12-17T10:00:00Z. Dashboard: "
                                 "http://192.0.2.5:8090/"),
                  std::string::npos)
            << f;
    }
}

TEST(FraseNotifica, FiguresAreRoundedWithTheirUnit) {
    struct caso {
        std::string_view chiave;
        double valore;
        std::string_view testo;
    };
    const std::vector<caso> casi = {
        {"download_mbit", 53195.19392262705, "53195.2 Mbit/s"},
        {"upload_mbit", 0, "0.0 Mbit/s"},
        {"latenza_media_ms", 12.349, "12.3 ms"},
        {"perdita_upload_pct", 2.56, "2.6%"},
        {"rpm_download", 812.6, "813 RPM"},
        {"byte_scaricati", 1234567, "1234567 bytes"},
        {"sonde_perse", 3, "3"},
        {"server_sondati", 2.5, "2.5"},
        {"download_mbit", std::numeric_limits<double>::infinity(), "no figure"},
        {"download_mbit", std::numeric_limits<double>::quiet_NaN(), "no figure"},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(testoFigura(c.chiave, c.valore), c.testo) << c.chiave << " " << c.valore;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
