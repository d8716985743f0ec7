// A file with the given text in the test's temporary directory, removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace prova {

struct fileTemporaneo {
    explicit fileTemporaneo(const std::string& testo)
        : percorso(::testing::TempDir() + "zorarezo_" + std::to_string(::getpid()) + "_" +
                   std::to_string(contatore++) + ".json") {
        std::ofstream(percorso, std::ios::binary) << testo;
    }
    ~fileTemporaneo() { std::remove(percorso.c_str()); }
    fileTemporaneo(const fileTemporaneo&) = delete;
    fileTemporaneo& operator=(const fileTemporaneo&) = delete;

    std::string percorso;
    static inline int contatore = 0;
};

}  // namespace prova
