#include "zorarezo/lettore_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using zorarezo::lettoreInfo;
using stato = lettoreInfo::stato;

struct caso {
    const char* nome;
    std::string corpo;
    stato atteso;
    const char* nodo = "";
    const char* ip = "";
    std::int64_t porta = 0;
};

// Every body is fed whole and then byte by byte: the outcome must not depend on how the
// network cuts it.
TEST(LettoreInfo, Bodies) {
    const std::vector<caso> casi = {
        {"plain", R"({"nodo":"n1","tuo_ip":"192.0.2.1","porta_grezza":8081})", stato::completo,
         "n1", "192.0.2.1", 8081},
        {"extra keys and trailing text",
         R"({"x":[1,{"nodo":"no"}],"nodo":"n","tuo_ip":"i","porta_grezza":1} <html>)",
         stato::completo, "n", "i", 1},
        {"second value ignored", R"({"nodo":"a"}{"nodo":"b"})", stato::completo, "a"},
        {"case-insensitive keys", R"({"NODO":"n","Tuo_IP":"i","Porta_Grezza":5})", stato::completo,
         "n", "i", 5},
        {"later key wins", R"({"nodo":"a","NODO":"b"})", stato::completo, "b"},
        {"null and missing leave zero", R"({"nodo":null,"porta_grezza":null})", stato::completo},
        {"negative port kept", R"({"porta_grezza":-3})", stato::completo, "", "", -3},
        {"null at the top", "null", stato::completo},
        {"port as text", R"({"porta_grezza":"8081"})", stato::errore},
        {"port with fraction", R"({"porta_grezza":1.5})", stato::errore},
        {"port 1.0", R"({"porta_grezza":1.0})", stato::errore},
        {"port 1e2", R"({"porta_grezza":1e2})", stato::errore},
        {"port beyond 64 bits", R"({"porta_grezza":9223372036854775808})", stato::errore},
        {"node as number", R"({"nodo":5})", stato::errore},
        {"node as object", R"({"nodo":{}})", stato::errore},
        {"array at the top", "[1]", stato::errore},
        {"string at the top", R"("x")", stato::errore},
        {"html", "<html>404</html>", stato::errore},
        {"empty", "", stato::errore},
        {"cut short", R"({"nodo":"n")", stato::errore},
        {"type error loses to later syntax error", R"({"nodo":5,})", stato::errore},
    };
    for (const auto& c : casi) {
        for (bool aPezzi : {false, true}) {
            lettoreInfo l(1 << 20);
            stato s = stato::incompleto;
            if (aPezzi) {
                for (char b : c.corpo) s = l.aggiungi(std::string_view(&b, 1));
            } else {
                s = l.aggiungi(c.corpo);
            }
            s = l.fine();
            SCOPED_TRACE(std::string(c.nome) + (aPezzi ? " (byte by byte)" : ""));
            ASSERT_EQ(s, c.atteso) << l.errore();
            EXPECT_EQ(l.info().nodo, c.nodo);
            EXPECT_EQ(l.info().tuoIP, c.ip);
            EXPECT_EQ(l.info().portaGrezza, c.porta);
            EXPECT_EQ(l.errore().empty(), c.atteso == stato::completo);
        }
    }
}

TEST(LettoreInfo, CompleteBeforeTheBodyEnds) {
    lettoreInfo l(1 << 20);
    EXPECT_EQ(l.aggiungi(R"({"nodo":"n",)"), stato::incompleto);
    EXPECT_EQ(l.aggiungi(R"("porta_grezza":7} and then forever...)"), stato::completo);
    EXPECT_EQ(l.info().portaGrezza, 7);
}

TEST(LettoreInfo, SizeBound) {
    lettoreInfo l(64);
    EXPECT_EQ(l.aggiungi(R"({"nodo":")"), stato::incompleto);
    EXPECT_EQ(l.aggiungi(std::string(100, 'a')), stato::errore);
    EXPECT_NE(l.errore().find("64"), std::string::npos);
    EXPECT_EQ(l.aggiungi("\"}"), stato::errore);  // nothing more is taken
}

TEST(LettoreInfo, Messages) {
    lettoreInfo vuoto(100);
    vuoto.fine();
    EXPECT_EQ(vuoto.errore(), "server information: empty response body");
    lettoreInfo porta(100);
    porta.aggiungi(R"({"porta_grezza":"1"})");
    EXPECT_EQ(porta.errore(), "server information: porta_grezza is a string");
}

}  // namespace
