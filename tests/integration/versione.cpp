#include <gtest/gtest.h>

#include "processo.hpp"

namespace {

// -version answers before anything else: no network, whatever else is on the line.
TEST(Versione, OnlyTheVersionLine) {
    const auto e = prova::eseguiClient({"-json", "-server", "http://192.0.2.1:9", "-version"});
    EXPECT_EQ(e.stato, 0);
    EXPECT_TRUE(e.err.empty());
    EXPECT_TRUE(e.out.starts_with("zorarezo 1.0 (linux/amd64, gcc ")) << e.out;
    EXPECT_EQ(e.out.find('\n'), e.out.size() - 1);
    EXPECT_LT(e.durata.count(), 2000);
}

}  // namespace
