#include "zorarezo/canale/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Ospite, HostOfTheServerUrl) {
    struct caso {
        const char* url;
        const char* atteso;
    };
    const caso casi[] = {
        {"https://speed.example.net", "speed.example.net"},
        {"https://speed.example.net:8443", "speed.example.net"},
        {"http://host.example/base/path?q=1#x", "host.example"},
        {"http://[::1]:8080", "::1"},
        {"http://[2001:db8::1]", "2001:db8::1"},
        {"http://user:pw@10.0.0.1:80/", "10.0.0.1"},
        {"HTTP://Mixed.Case", "Mixed.Case"},
        {"http://host:/", "host"},
        {"mailto:someone", ""},  // opaque, and no host libcurl would reach either
        {"", ""},
        // No "scheme://": the host libcurl sends the requests to, as it guesses http.
        {"speed.example.net", "speed.example.net"},
        {"localhost:8080", "localhost"},
        {"127.0.0.1:8080", "127.0.0.1"},
        {"u:pw@127.0.0.2:8080", "127.0.0.2"},
        {"user@host.example/base?q=1", "host.example"},
        {"[::1]:8080", "::1"},
        {"[fe80::1%25eth0]:80", "fe80::1%eth0"},
        {"host.example:port", ""},  // libcurl refuses it: the request went nowhere
        // Texts that do not parse come back whole.
        {"http://host:port", "http://host:port"},
        {"http://[::1", "http://[::1"},
        {"http://ho st/", "http://ho st/"},
        {"http://host\x01/", "http://host\x01/"},
        {"1http://x", "1http://x"},
        {"://x", "://x"},
        {"http://%zz/", "http://%zz/"},
    };
    for (const auto& c : casi) EXPECT_EQ(zorarezo::ospite(c.url), c.atteso) << c.url;
}

}  // namespace
