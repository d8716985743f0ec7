#include <gtest/gtest.h>

#include <string>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"

namespace {

using namespace prova;

// The status line and header fields curl printed, in lower case so that field names
// compare whatever case the server wrote them in.
std::string testaMinuscola(const std::string& uscita) {
    std::string testa = uscita.substr(0, uscita.find("\r\n\r\n"));
    for (auto& c : testa) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return testa;
}

TEST(PaginaWeb, ServedWithItsSecurityPolicyUnlessTurnedOff) {
    struct caso {
        std::vector<std::string> argomenti;
        std::string percorso;
        std::string stato;
        bool politica;  // whether the answer must carry the content security policy
    };
    const std::vector<caso> casi = {
        {{"--log-level", "debug"}, "/", "http/1.1 200", true},  // page assets: debug lines
        {{}, "/web/no-such-asset", "http/1.1 404", false},
        {{"--web", "off"}, "/", "http/1.1 404", false},
    };
    for (const auto& c : casi) {
        serverAvviato s(c.argomenti);
        const auto r = curl({"-i", "http://127.0.0.1:" + std::to_string(s.http) + c.percorso});
        ASSERT_EQ(r.stato, 0) << c.percorso;
        const std::string testa = testaMinuscola(r.uscita);
        EXPECT_TRUE(testa.starts_with(c.stato)) << c.percorso << "\n" << testa;
        EXPECT_EQ(testa.find("\ncontent-security-policy:") != std::string::npos, c.politica)
            << c.percorso << "\n"
            << testa;
        if (c.politica) {
            EXPECT_TRUE(s.attendiTesto("kind=web ", entro(0ms, 5s))) << s.errori();
        }
    }
}

}  // namespace
