// Where a fleet list may lead: by the kind of the address it names and the kind of the
// one it came from.
#include "comune/bersagli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zorarezo/canale/rete.hpp"

namespace {

using zorarezo::bersaglioVietato;
using zorarezo::fonteElenco;
using zorarezo::indirizzoIP;

// Parses one address of the tables below. A text that does not parse is recorded as a non-fatal
// failure and replaced by a default address, so a typo in one row is reported by its text while
// the other rows still run.
indirizzoIP ip(const std::string& testo) {
    const auto a = zorarezo::rete::indirizzoDaTesto(testo);
    if (!a) ADD_FAILURE() << testo << " is not an address";
    return a.value_or(indirizzoIP{});
}

// Empty text gives a value-initialized fonteElenco, which the table uses for a list read from a
// file; other text becomes the address the list was served from.
fonteElenco da(const std::string& testo) {
    return testo.empty() ? fonteElenco{} : fonteElenco{ip(testo)};
}

// Each refusal is compared as a whole sentence, so its wording, the spelling of the addresses in
// it and the kind it gives the source are fixed here along with the verdict.
TEST(Bersagli, WhatEachSourceMayName) {
    struct caso {
        std::string fonte;  // empty: a file
        std::string bersaglio;
        std::string perche;  // empty: allowed
    };
    // Refusals with this ending do not depend on the source and do not mention it; the others name
    // the address the list came from and its kind.
    const std::string mai = "which no server list may name";
    const std::vector<caso> casi = {
        // Link-local and unroutable: never, not even from a file or the machine itself.
        {"", "169.254.169.254", "169.254.169.254 is a link-local address, " + mai},
        {"127.0.0.1", "169.254.0.1", "169.254.0.1 is a link-local address, " + mai},
        {"", "fe80::1", "fe80::1 is a link-local address, " + mai},
        {"", "febf::1", "febf::1 is a link-local address, " + mai},
        {"", "::ffff:169.254.169.254", "::ffff:169.254.169.254 is a link-local address, " + mai},
        {"", "64:ff9b::a9fe:a9fe", "64:ff9b::a9fe:a9fe is a link-local address, " + mai},
        {"", "0.0.0.0", "0.0.0.0 is not a host's address, " + mai},
        {"", "0.1.2.3", "0.1.2.3 is not a host's address, " + mai},
        {"", "::", ":: is not a host's address, " + mai},
        {"", "::10.0.0.1", "::a00:1 is not a host's address, " + mai},
        {"", "224.0.0.1", "224.0.0.1 is not a host's address, " + mai},
        {"", "255.255.255.255", "255.255.255.255 is not a host's address, " + mai},
        {"", "ff02::1", "ff02::1 is not a host's address, " + mai},
        // A file, or a list the machine served itself, may name the machine and its LAN.
        {"", "127.0.0.1", ""},
        {"", "10.1.2.3", ""},
        {"", "fd00::5", ""},
        {"127.0.0.1", "127.0.0.2", ""},
        {"::1", "127.0.0.1", ""},
        {"127.0.0.1", "192.168.1.10", ""},
        {"::ffff:127.0.0.1", "::1", ""},
        // A list from the LAN may name the LAN, not the machine.
        {"10.0.0.1", "192.168.1.10", ""},
        {"172.16.0.1", "100.64.0.1", ""},
        {"192.168.1.1", "127.0.0.1",
         "127.0.0.1 is this machine's own address, which a list served from 192.168.1.1 (a "
         "private network's address) may not name"},
        // A list from the internet may name only the internet.
        {"203.0.113.9", "198.51.100.1", ""},
        {"2001:db8::1", "2001:db8::2", ""},
        {"203.0.113.9", "127.0.0.1",
         "127.0.0.1 is this machine's own address, which a list served from 203.0.113.9 (a "
         "public address) may not name"},
        {"203.0.113.9", "::1",
         "::1 is this machine's own address, which a list served from 203.0.113.9 (a public "
         "address) may not name"},
        {"2001:db8::1", "10.0.0.1",
         "10.0.0.1 is a private network's address, which a list served from 2001:db8::1 (a "
         "public address) may not name"},
        {"203.0.113.9", "::ffff:192.168.0.1",
         "::ffff:192.168.0.1 is a private network's address, which a list served from "
         "203.0.113.9 (a public address) may not name"},
        {"203.0.113.9", "fc00::1",
         "fc00::1 is a private network's address, which a list served from 203.0.113.9 (a "
         "public address) may not name"},
        {"203.0.113.9", "100.127.255.255",
         "100.127.255.255 is a private network's address, which a list served from "
         "203.0.113.9 (a public address) may not name"},
        // The edges of the ranges.
        {"203.0.113.9", "172.15.255.255", ""},
        {"203.0.113.9", "172.32.0.0", ""},
        {"203.0.113.9", "100.128.0.0", ""},
        {"203.0.113.9", "169.253.255.255", ""},
        {"203.0.113.9", "fec0::1",
         "fec0::1 is a private network's address, which a list served from 203.0.113.9 (a "
         "public address) may not name"},
    };
    for (const auto& c : casi) {
        // No value means the target is allowed; value_or turns that into the empty text the table
        // uses for it.
        const auto perche = bersaglioVietato(da(c.fonte), ip(c.bersaglio));
        EXPECT_EQ(perche.value_or(""), c.perche) << c.fonte << " -> " << c.bersaglio;
    }
}

TEST(Bersagli, AddressesReadAsUsuallyWritten) {
    for (const std::string testo :
         {"1.2.3.4", "::", "::1", "1::", "2001:db8::1", "1:0:0:2::3", "1::2:0:0:3",
          "1:2:3:4:5:6:7:8", "fe80::abcd:0:0:1", "::ffff:10.0.0.1", "1:0:2:0:3:0:4:0"}) {
        EXPECT_EQ(zorarezo::testoIndirizzo(ip(testo)), testo);
    }
}

}  // namespace
