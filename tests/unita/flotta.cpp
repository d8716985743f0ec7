/*
 * Checks how a fleet list in JSON becomes a list of servers and back. leggiFlotta takes the whole
 * text and returns either the servers in order or an error with no servers, so the tests look at
 * both fields every time. scriviFlotta is checked by reading its output back. schemaWeb, which
 * tells a URL from a file path, is tested separately.
 */
#include "comune/flotta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zorarezo::leggiFlotta;
using zorarezo::voceFlotta;

std::string elencoDi(std::size_t quanti) {
    std::string t = "[";
    for (std::size_t i = 0; i < quanti; ++i) {
        // The std::string makes this a string join; two bare character pointers cannot be added.
        t += (i ? "," : "") + std::string(R"({"url":"http://10.0.0.)") + std::to_string(i % 250) +
             ":" + std::to_string(1000 + i) + "\"}";
    }
    return t + "]";
}

TEST(Flotta, GoodLists) {
    struct caso {
        const char* nome;
        std::string testo;
        std::vector<voceFlotta> attese;
    };
    // URLs come back exactly as written, upper-case scheme and final slash included, and a key
    // that is absent gives an empty field.
    const std::vector<caso> casi = {
        {"all keys",
         R"([{"nome":"Milano-1","url":"https://mi.example.net","luogo":"Milano, IT"}])",
         {{"Milano-1", "https://mi.example.net", "Milano, IT"}}},
        {"only url, unknown keys ignored, order kept",
         R"([{"url":"http://b:8080","peso":3,"nome":"B"},{"url":"HTTPS://a/x/","altro":{}}])",
         {{"B", "http://b:8080", ""}, {"", "HTTPS://a/x/", ""}}},
        {"surrounding whitespace", " \n[{\"url\":\"http://a\"}]\n", {{"", "http://a", ""}}},
        {"UTF-8 place",
         R"([{"url":"http://a","luogo":"K\u00f8benhavn, DK"}])",
         {{"", "http://a",
           "K\xC3\xB8"
           "benhavn, DK"}}},
    };
    for (const auto& c : casi) {
        const auto e = leggiFlotta(c.testo);
        EXPECT_EQ(e.errore, "") << c.nome;
        EXPECT_EQ(e.server, c.attese) << c.nome;
    }
    // The largest list allowed is accepted whole; one entry more is refused in the next test.
    EXPECT_EQ(leggiFlotta(elencoDi(zorarezo::MassimoServerFlotta)).server.size(),
              zorarezo::MassimoServerFlotta);
}

// Each fault is named, with the entry it is in, so an operator can find it.
TEST(Flotta, BadListsNameTheFault) {
    struct caso {
        const char* nome;
        std::string testo;
        std::string errore;  // a part of the message
    };
    const std::vector<caso> casi = {
        {"empty text", "", "not a JSON document"},
        {"empty list", "[]", "names no server"},
        {"object at the top", R"({"url":"http://a"})", "not a JSON array"},
        {"trailing text", R"([{"url":"http://a"}] x)", "not a JSON document"},
        {"cut short", R"([{"url":"http://a"})", "not a JSON document"},
        // The parser throws another kind of error for this; it once escaped the reader.
        {"number beyond a double", R"([{"url":"http://a","x":4e444444}])", "not a JSON document"},
        {"entry not an object", R"([{"url":"http://a"},"http://b"])", "entry 2: not an object"},
        {"missing url", R"([{"url":"http://a"},{"nome":"b"}])", "entry 2: no \"url\""},
        {"url a number", R"([{"url":5}])", "entry 1: \"url\" is not a string"},
        {"url null", R"([{"url":null}])", "entry 1: \"url\" is not a string"},
        {"name an array", R"([{"url":"http://a","nome":[]}])", "entry 1: \"nome\" is not a string"},
        {"place a boolean", R"([{"url":"http://a","luogo":true}])",
         "entry 1: \"luogo\" is not a string"},
        {"other scheme", R"([{"url":"file:///etc/passwd"}])", "entry 1: \"url\" is not an http"},
        {"no scheme", R"([{"url":"a.example:8080"}])", "entry 1: \"url\" is not an http"},
        {"empty url", R"([{"url":""}])", "entry 1: \"url\" is not an http"},
        {"space in url", R"([{"url":"http://a b"}])", "entry 1: \"url\" holds a space"},
        {"NUL in url", R"([{"url":"http://a\u0000b"}])", "entry 1: \"url\" holds a space"},
        {"duplicate url", R"([{"url":"http://a"},{"url":"http://b"},{"url":"http://a"}])",
         "entry 3: \"url\" is already entry 1"},
        {"duplicate up to case and slash", R"([{"url":"http://A:80/x"},{"url":"HTTP://a:80/x/"}])",
         "entry 2: \"url\" is already entry 1"},
        {"non-UTF-8 in a string", "[{\"url\":\"http://a\",\"luogo\":\"Caf\xE9\"}]",
         "not a JSON document"},
        {"too many servers", elencoDi(zorarezo::MassimoServerFlotta + 1), "more than 1000"},
        {"too large", "[" + std::string(zorarezo::MassimoByteFlotta, ' ') + "]",
         "larger than 1048576 bytes"},
    };
    for (const auto& c : casi) {
        const auto e = leggiFlotta(c.testo);
        // Only a part is looked for, so the rest of a message may change freely.
        EXPECT_NE(e.errore.find(c.errore), std::string::npos) << c.nome << ": " << e.errore;
        // One bad entry voids the list: good entries before it are not returned either.
        EXPECT_TRUE(e.server.empty()) << c.nome;
    }
    // A path in a URL that differs is a different server.
    EXPECT_EQ(leggiFlotta(R"([{"url":"http://a/x"},{"url":"http://a/X"}])").errore, "");
}

// What -servers takes for a URL to fetch; anything else is read as a file's path, so a
// near miss must not be fetched, nor a URL opened as a file.
TEST(Flotta, UrlOrFilePath) {
    struct caso {
        const char* testo;
        bool url;
    };
    const std::vector<caso> casi = {
        {"http://a", true},
        {"https://a:8443/elenco.json", true},
        {"HTTP://A", true},
        {"hTtPs://a", true},
        {"http://", true},  // a URL still, whose fetch then fails with its own error
        {"/srv/flotta.json", false},
        {"flotta.json", false},
        {"./http://a", false},
        {" http://a", false},
        {"http", false},
        {"http:/a", false},
        {"https:a", false},
        {"http:\\\\a", false},
        {"httpx://a", false},
        {"ftp://a", false},
        {"file:///srv/flotta.json", false},
        {"", false},
    };
    for (const auto& c : casi) {
        // The quotes make an empty text or a leading space visible in a failure.
        EXPECT_EQ(zorarezo::schemaWeb(c.testo), c.url) << "\"" << c.testo << '"';
    }
}

// The quotes inside the first name must be escaped on writing, and the second entry's empty name
// and place must come back empty. Whether empty fields are written or left out is not fixed here.
TEST(Flotta, WrittenListReadsBack) {
    const std::vector<voceFlotta> voci = {{"A \"1\"", "http://a", "Roma, IT"},
                                          {"", "https://b:8443/p", ""}};
    const auto e = leggiFlotta(zorarezo::scriviFlotta(voci));
    EXPECT_EQ(e.errore, "");
    EXPECT_EQ(e.server, voci);
}

}  // namespace
