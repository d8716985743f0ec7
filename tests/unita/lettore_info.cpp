/*
 * Feeds JSON bodies in which a server describes itself to an incremental reader, and checks the
 * state it reports, the fields it read and its error text. A reader is built with a byte limit and
 * takes the body through aggiungi, which returns the state after that piece. The state becomes
 * completo as soon as the top-level object closes, so some tests never call fine; where the body
 * may be unfinished, fine gives the final verdict and turns an incomplete value into an error. The
 * results are then read through info() and the reason for a failure through errore().
 */
#include "zorarezo/canale/lettore_info.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
using zorarezo::lettoreInfo;
using stato = lettoreInfo::stato;

// The defaults are what the fields hold when nothing was read. Failing rows rely on them too: the
// body cut short after "nodo":"n" must still leave nodo empty, so a failed read shows none of what
// it had parsed.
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
    // The port must be written as an integer, not merely be whole in value: 1.0 and 1e2 are
    // refused, and 9223372036854775808 is one past the largest std::int64_t. In the row with
    // unpaired surrogates the expected text is split before b and c because a \x escape takes in
    // every hex digit that follows it, so \xBDb would be read as a single escape.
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
        // Bytes that are not UTF-8 read as U+FFFD, one per bad byte, wherever in a string.
        {"Latin-1 node", "{\"nodo\":\"Caf\xE9\",\"tuo_ip\":\"\xFF\x80i\"}", stato::completo,
         "Caf\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBDi"},
        {"cut sequence and overlong form", "{\"nodo\":\"\xE2\x82 \xC0\xAF\xE2\x82\xAC\"}",
         stato::completo, "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC"},
        {"bad byte outside a string", "{\"nodo\":\"n\"\xE9}", stato::errore},
        // A \u escape of a surrogate without its partner is JSON all the same: in the node
        // it reads as U+FFFD, as a bad byte does; a pair is one character.
        {"unpaired surrogates in the node", R"({"nodo":"a\ud800b\udc00c\uDEAD\ud800\ud800\udc00"})",
         stato::completo,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"high surrogate last in the node", R"({"nodo":"x\udbff"})", stato::completo,
         "x\xEF\xBF\xBD"},
        {"escaped backslash before u", R"({"nodo":"\\ud800"})", stato::completo, "\\ud800"},
        {"unpaired surrogates in an ignored key and value",
         R"({"\udc00":"\ud800","x":["\udead"],"nodo":"n"})", stato::completo, "n"},
        {"bad escape still refused", R"({"nodo":"\ud80g"})", stato::errore},
        // A number beyond a double's range is within the grammar: ignored where ignored.
        {"numbers out of range in ignored values",
         R"({"extra":1e400,"y":[-1e400,1E+999,-0.5e309],"z":{"w":)" + std::string(400, '9') +
             R"(},"porta_grezza":2})",
         stato::completo, "", "", 2},
        {"numbers too small or long but in range",
         R"({"a":1e-400,"b":123456789012345678901234567890,"porta_grezza":3})", stato::completo, "",
         "", 3},
        {"number out of range as the port", R"({"porta_grezza":1e400})", stato::errore},
        {"number out of range as the node", R"({"nodo":-1e400})", stato::errore},
        {"malformed number still refused", R"({"extra":1e400e})", stato::errore},
        // Our server's own keys never fail a run, whatever their values.
        {"own keys of every kind",
         R"({"nodo":"n","gettone":5,"durata_massima_s":"x","banda_udp_massima_mbit":{"a":[1]}})",
         stato::completo, "n"},
    };
    for (const auto& c : casi) {
        for (bool aPezzi : {false, true}) {
            // 1 << 20 is 1,048,576 bytes, far above the longest body in the table, so the size
            // limit plays no part in these outcomes.
            lettoreInfo l(1 << 20);
            stato s = stato::incompleto;
            if (aPezzi) {
                // The view covers only the loop's own copy of the byte, which is gone after the
                // iteration, so the reader has to use or copy it before returning. An empty body
                // makes no call at all in this pass, against one call with empty text in the
                // other; both must end in errore.
                for (char b : c.corpo) s = l.aggiungi(std::string_view(&b, 1));
            } else {
                s = l.aggiungi(c.corpo);
            }
            // This verdict replaces the one from aggiungi. On a body that is already complete or
            // has already failed, fine must leave the state as it was; it is what settles the
            // bodies that are empty or cut short.
            s = l.fine();
            SCOPED_TRACE(std::string(c.nome) + (aPezzi ? " (byte by byte)" : ""));
            ASSERT_EQ(s, c.atteso) << l.errore();
            EXPECT_EQ(l.info().nodo, c.nodo);
            EXPECT_EQ(l.info().tuoIP, c.ip);
            EXPECT_EQ(l.info().portaGrezza, c.porta);
            // Text and state must agree in both directions: a reason on failure, none on success.
            EXPECT_EQ(l.errore().empty(), c.atteso == stato::completo);
        }
    }
}

// The token and the caps: read when they make sense, otherwise as if absent.
TEST(LettoreInfo, OwnServerKeys) {
    // An empty optional stands for no usable cap, which a plain zero could not tell apart from a
    // value; an ignored token shows as empty text.
    struct casoProprio {
        std::string corpo;
        std::string gettone;
        std::optional<double> durata;
        std::optional<double> banda;
    };
    const std::string lungo(64, 'a');
    // An unusable value here leaves the body completo. Sixty-four token characters are taken and
    // sixty-five are not; caps of 0, -1 or beyond a double's range are dropped. An unusable later
    // duplicate does not erase an earlier good cap: 5 followed by null stays 5.
    // 18446744073709551615 has no exact double, so both sides of the comparison round to 2^64.
    const std::vector<casoProprio> casi = {
        {R"({"gettone":"aZ09-_","durata_massima_s":30,"banda_udp_massima_mbit":1000})", "aZ09-_",
         30, 1000},
        {R"({"Gettone":"t","DURATA_MASSIMA_S":2.5,"banda_udp_massima_MBIT":0.25})", "t", 2.5, 0.25},
        {R"({"gettone":")" + lungo + R"("})", lungo, {}, {}},
        {R"({"gettone":")" + lungo + R"(a"})", "", {}, {}},
        {R"({"gettone":""})", "", {}, {}},
        {R"({"gettone":"a b"})", "", {}, {}},
        {R"({"gettone":"aé"})", "", {}, {}},
        {R"({"gettone":["t"],"durata_massima_s":true,"banda_udp_massima_mbit":"5"})", "", {}, {}},
        {R"({"durata_massima_s":0,"banda_udp_massima_mbit":-1})", "", {}, {}},
        {R"({"durata_massima_s":18446744073709551615})", "", 18446744073709551615.0, {}},
        {R"({"gettone":"a","gettone":"b","durata_massima_s":5,"durata_massima_s":null})",
         "b",
         5,
         {}},
        {R"({"x":{"gettone":"a","durata_massima_s":5}})", "", {}, {}},
        {R"({"durata_massima_s":1e400,"banda_udp_massima_mbit":-1e400})", "", {}, {}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.corpo);
        lettoreInfo l(1 << 20);
        l.aggiungi(c.corpo);
        ASSERT_EQ(l.fine(), stato::completo) << l.errore();
        EXPECT_EQ(l.info().gettone, c.gettone);
        EXPECT_EQ(l.info().durataMassima, c.durata);
        EXPECT_EQ(l.info().bandaUDPMassima, c.banda);
    }
}

// The load a server reports, which the choice from a fleet list reads from the same answer.
TEST(LettoreInfo, Load) {
    struct caso {
        const char* corpo;
        bool pieno;
        bool drenando;
    };
    // A server is full when both counts are usable, the maximum is above zero and the count in use
    // has reached it: 3 of 4 is not full, 4 of 4 and 9 of 4 are. 18446744073709551615 is the
    // largest unsigned 64-bit value and must not wrap to -1, which would say nothing. Unlike the
    // caps, a later duplicate of the wrong kind does erase the earlier value: 4 followed by null
    // leaves the count unknown.
    const std::vector<caso> casi = {
        {R"({"nodo":"n"})", false, false},
        {R"({"sessioni_in_uso":3,"sessioni_massime":4})", false, false},
        {R"({"sessioni_in_uso":4,"sessioni_massime":4})", true, false},
        {R"({"sessioni_in_uso":9,"sessioni_massime":4,"drenaggio":true})", true, true},
        {R"({"drenaggio":true})", false, true},
        {R"({"sessioni_in_uso":18446744073709551615,"sessioni_massime":4})", true, false},
        // Values of another kind, or a cap of zero, say nothing.
        {R"({"sessioni_in_uso":"4","sessioni_massime":4,"drenaggio":1})", false, false},
        {R"({"sessioni_in_uso":4,"sessioni_massime":0})", false, false},
        {R"({"sessioni_in_uso":-1,"sessioni_massime":4.5})", false, false},
        {R"({"sessioni_in_uso":4,"sessioni_massime":{"a":4},"drenaggio":[true]})", false, false},
        // Of two keys the later wins, whatever it holds.
        {R"({"drenaggio":true,"drenaggio":"no"})", false, false},
        {R"({"sessioni_in_uso":4,"sessioni_massime":4,"sessioni_in_uso":null})", false, false},
        {R"({"sessioni_in_uso":1,"sessioni_massime":4,"sessioni_in_uso":4})", true, false},
    };
    for (const auto& c : casi) {
        lettoreInfo l(1 << 20);
        // The closing brace alone has to give completo, since fine is not called here.
        ASSERT_EQ(l.aggiungi(c.corpo), lettoreInfo::stato::completo) << c.corpo;
        EXPECT_EQ(l.info().pieno(), c.pieno) << c.corpo;
        EXPECT_EQ(l.info().drenando, c.drenando) << c.corpo;
    }
}

TEST(LettoreInfo, CompleteBeforeTheBodyEnds) {
    lettoreInfo l(1 << 20);
    EXPECT_EQ(l.aggiungi(R"({"nodo":"n",)"), stato::incompleto);
    // The brace closes the object, so the text after it is not parsed, and info() can be read
    // without waiting for the body to end.
    EXPECT_EQ(l.aggiungi(R"("porta_grezza":7} and then forever...)"), stato::completo);
    EXPECT_EQ(l.info().portaGrezza, 7);
}

TEST(LettoreInfo, SizeBound) {
    lettoreInfo l(64);
    EXPECT_EQ(l.aggiungi(R"({"nodo":")"), stato::incompleto);
    // The 9 bytes already taken and these 100 make 109, past the limit of 64, though the JSON is
    // still valid so far.
    EXPECT_EQ(l.aggiungi(std::string(100, 'a')), stato::errore);
    EXPECT_NE(l.errore().find("64"), std::string::npos);
    EXPECT_EQ(l.aggiungi("\"}"), stato::errore);  // nothing more is taken
}

TEST(LettoreInfo, Messages) {
    lettoreInfo vuoto(100);
    // With no call to aggiungi before it, fine is what finds the body empty.
    vuoto.fine();
    EXPECT_EQ(vuoto.errore(), "server information: empty response body");
    lettoreInfo porta(100);
    porta.aggiungi(R"({"porta_grezza":"1"})");
    EXPECT_EQ(porta.errore(), "server information: porta_grezza is a string");
    lettoreInfo enorme(100);
    enorme.aggiungi(R"({"porta_grezza":1e400})");
    EXPECT_EQ(enorme.errore(), "server information: porta_grezza is a number out of range");
    // What the parser reads is as long as the body, so a position is still the body's.
    lettoreInfo mendato(100), semplice(100);
    mendato.aggiungi(R"({"a":"\ud800","b":1e400,})");
    semplice.aggiungi(R"({"a":"xxxxxx","b":10000,})");
    EXPECT_NE(mendato.errore().find("invalid JSON at byte"), std::string::npos);
    EXPECT_EQ(mendato.errore(), semplice.errore());
}

}  // namespace
