#include <gtest/gtest.h>

#include "sorveglianza/lavori/ospiti.hpp"

namespace zorarezo::sorveglianza {
namespace {

TEST(Ospiti, OnlyNamesThatCannotBeAnAttackersAreAnswered) {
    struct caso {
        std::optional<std::string_view> ospite;
        std::string_view ascolto;
        bool ammesso;
        bool http10 = false;
    };
    const std::vector<std::string> nomi = {"watch.lan", "Proxy.Example:8443"};
    const std::vector<caso> casi = {
        {"localhost", "127.0.0.1:8090", true},
        {"LOCALHOST:8090", "127.0.0.1:8090", true},
        {"localhost.:8090", "127.0.0.1:8090", true},
        {"127.0.0.1:8090", "127.0.0.1:8090", true},
        {"127.9.8.7", "127.0.0.1:8090", true},
        {"[::1]:8090", "[::1]:8090", true},
        {"[::ffff:127.0.0.1]", "127.0.0.1:8090", true},
        // The configured names, whatever the port and the case.
        {"watch.lan:8090", "0.0.0.0:8090", true},
        {"WATCH.LAN", "0.0.0.0:8090", true},
        {"proxy.example", "127.0.0.1:8090", true},
        // The address listened on, written out, is the operator's own.
        {"192.168.1.5:8090", "192.168.1.5:8090", true},
        {"[2001:db8::5]", "[2001:db8::5]:8090", true},
        // Names that resolve wherever their owner wants, and look-alikes.
        {"attacker.example", "127.0.0.1:8090", false},
        {"attacker.example:8090", "0.0.0.0:8090", false},
        {"localhost.attacker.example", "127.0.0.1:8090", false},
        {"127.0.0.1.attacker.example", "127.0.0.1:8090", false},
        {"watch.lan.attacker.example", "0.0.0.0:8090", false},
        {"xlocalhost", "127.0.0.1:8090", false},
        // Another address of the machine, or any when listening on all of them.
        {"192.168.1.6:8090", "192.168.1.5:8090", false},
        {"10.0.0.1", "0.0.0.0:8090", false},
        {"0.0.0.0:8090", "0.0.0.0:8090", false},
        {"[::]", "[::]:8090", false},
        // Malformed values are nobody's name.
        {"", "127.0.0.1:8090", false},
        {":8090", "127.0.0.1:8090", false},
        {"localhost:80x", "127.0.0.1:8090", false},
        {"[::1", "[::1]:8090", false},
        {"[::1]x", "[::1]:8090", false},
        {"::1", "[::1]:8090", false},
        // No browser leaves the field out, yet HTTP/1.1 requires it.
        {std::nullopt, "127.0.0.1:8090", false},
        {std::nullopt, "127.0.0.1:8090", true, true},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(ospiteAmmesso(c.ospite, c.http10, c.ascolto, nomi), c.ammesso)
            << (c.ospite ? *c.ospite : "(none)") << " listening on " << c.ascolto;
    }
}

TEST(Ospiti, ListeningBeyondLoopbackIsToldApart) {
    struct caso {
        std::string_view ascolto;
        bool locale;
    };
    const std::vector<caso> casi = {
        {"127.0.0.1:8090", true},       {"127.0.0.2:0", true},     {"[::1]:0", true},
        {"[::ffff:127.0.0.1]:1", true}, {"0.0.0.0:0", false},      {"[::]:0", false},
        {"192.168.1.5:8090", false},    {"[fe80::1]:8090", false},
    };
    for (const auto& c : casi) EXPECT_EQ(ascoltoSoloLocale(c.ascolto), c.locale) << c.ascolto;
}

// A notice's link must open the dashboard from elsewhere: a name the HTTP side answers to,
// never a wildcard address, never loopback.
TEST(Ospiti, TheDashboardsLinkIsANameTheHttpSideAnswers) {
    struct caso {
        std::string_view ascolto;
        std::vector<std::string> nomi;
        std::string_view collegamento;
    };
    const std::vector<caso> casi = {
        {"127.0.0.1:8090", {"watch.lan"}, ""},
        {"[::1]:8090", {}, ""},
        {"192.168.1.5:8090", {}, "http://192.168.1.5:8090/"},
        {"192.168.1.5:8090", {"watch.lan"}, "http://192.168.1.5:8090/"},
        {"[2001:db8::5]:8090", {}, "http://[2001:db8::5]:8090/"},
        {"0.0.0.0:8090", {}, ""},
        {"[::]:8090", {}, ""},
        {"0.0.0.0:8090", {"watch.lan", "other.lan"}, "http://watch.lan:8090/"},
        {"0.0.0.0:8090", {"proxy.example:8443"}, "http://proxy.example:8443/"},
        {"[::]:8090", {"[2001:db8::7]"}, "http://[2001:db8::7]:8090/"},
    };
    for (const auto& c : casi) {
        const auto l = collegamentoCruscotto(c.ascolto, c.nomi);
        EXPECT_EQ(l, c.collegamento) << c.ascolto;
        if (l.empty()) continue;
        const auto ospite = std::string_view(l).substr(7, l.size() - 8);
        EXPECT_TRUE(ospiteAmmesso(ospite, false, c.ascolto, c.nomi)) << l;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
