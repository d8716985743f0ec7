#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "sorveglianza/servizio/cruscotto_incorporato.hpp"
#include "sorveglianza/servizio/rotte.hpp"

namespace zorarezo::sorveglianza {
namespace {

std::string intestazione(const rispostaHTTP& r, std::string_view nome) {
    for (const auto& [campo, valore] : r.intestazioni) {
        if (campo == nome) return std::string(valore);
    }
    return {};
}

class Cruscotto : public testing::Test {
  protected:
    void SetUp() override {
        file_ = std::filesystem::temp_directory_path() /
                ("cruscotto-" + std::to_string(::getpid()) + ".db");
        a_ = apriArchivio(file_.string());
    }
    void TearDown() override {
        a_.reset();
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + s);
    }
    rispostaHTTP chiedi(std::string_view bersaglio, std::string_view metodo = "GET") {
        return instrada(metodo, bersaglio, *a_, nullptr, regole_);
    }

    std::filesystem::path file_;
    std::unique_ptr<archivio> a_;
    std::vector<regola> regole_ = {std::get<regola>(leggiRegola("download_mbit<200")),
                                   std::get<regola>(leggiRegola("latenza_media_ms >= 30.5"))};
};

// The dashboard's own files and the page's shared ones are served with the page's header
// fields; the server page's own script, paths that leave the list and other methods are not.
TEST_F(Cruscotto, ServesOnlyItsEmbeddedFilesUnderThePagesPolicy) {
    struct caso {
        std::string bersaglio;
        unsigned stato;
        std::string tipo;
    };
    const std::vector<caso> casi = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/?righe=5", 200, "text/html; charset=utf-8"},
        {"/web/cruscotto.js", 200, "text/javascript; charset=utf-8"},
        {"/web/grafico.js", 200, "text/javascript; charset=utf-8"},
        {"/web/statistiche.js", 200, "text/javascript; charset=utf-8"},
        {"/web/cruscotto.css", 200, "text/css; charset=utf-8"},
        {"/web/unita.js", 200, "text/javascript; charset=utf-8"},
        {"/web/stile.css", 200, "text/css; charset=utf-8"},
        {"/web/app.js", 404, ""},
        {"/web/misura.js", 404, ""},
        {"/web/../CMakeLists.txt", 404, ""},
        {"/web/", 404, ""},
        {"/cruscotto.js", 404, ""},
    };
    for (const auto& c : casi) {
        const auto r = chiedi(c.bersaglio);
        EXPECT_EQ(r.stato, c.stato) << c.bersaglio;
        if (c.stato != 200) continue;
        EXPECT_EQ(r.tipo, c.tipo) << c.bersaglio;
        EXPECT_FALSE(r.corpo.empty()) << c.bersaglio;
        const auto politica = intestazione(r, "Content-Security-Policy");
        EXPECT_NE(politica.find("script-src 'self'"), std::string::npos) << c.bersaglio;
        EXPECT_EQ(politica.find("unsafe-inline"), std::string::npos) << c.bersaglio;
        EXPECT_EQ(intestazione(r, "X-Content-Type-Options"), "nosniff") << c.bersaglio;
    }
    EXPECT_EQ(chiedi("/", "POST").stato, 405u);
    // An API answer keeps the policy that allows nothing.
    EXPECT_TRUE(chiedi("/api/regole").intestazioni.empty());
}

// A file the page or a module names that the build did not embed would be a 404 in the
// browser and a dead dashboard: the shared files come from another directory.
TEST_F(Cruscotto, EveryFileTheDashboardNamesIsEmbedded) {
    const std::regex riferimento(R"re((?:src|href)="(/web/[^"]+)"|from '\./([^']+)')re");
    std::vector<std::string> nomi;
    for (const auto& f : fileCruscottoIncorporati()) {
        const std::string testo(f.corpo);
        for (std::sregex_iterator i(testo.begin(), testo.end(), riferimento), fine; i != fine;
             ++i) {
            nomi.push_back((*i)[1].matched ? (*i)[1].str() : "/web/" + (*i)[2].str());
        }
    }
    for (const std::string atteso : {"/web/cruscotto.js", "/web/grafico.js", "/web/statistiche.js",
                                     "/web/unita.js", "/web/stile.css"}) {
        EXPECT_NE(std::find(nomi.begin(), nomi.end(), atteso), nomi.end()) << atteso;
    }
    for (const auto& nome : nomi) EXPECT_EQ(chiedi(nome).stato, 200u) << nome;
}

TEST_F(Cruscotto, RulesAreServedForTheThresholds) {
    const auto r = chiedi("/api/regole");
    ASSERT_EQ(r.stato, 200u);
    EXPECT_EQ(r.tipo, "application/json");
    EXPECT_EQ(nlohmann::json::parse(r.corpo), nlohmann::json::parse(R"([
        {"testo": "download_mbit<200", "chiave": "download_mbit", "confronto": "<", "soglia": 200},
        {"testo": "latenza_media_ms >= 30.5", "chiave": "latenza_media_ms", "confronto": ">=",
         "soglia": 30.5}])"));
    regole_.clear();
    EXPECT_EQ(chiedi("/api/regole").corpo, "[]\n");
}

}  // namespace
}  // namespace zorarezo::sorveglianza
