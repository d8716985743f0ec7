// Runs the real client binary with arguments, bounded in time, and collects what it
// printed on each stream and its exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace prova {

struct esitoProcesso {
    int stato = -1;         // exit status; -1 when it was killed for running too long
    std::string out;
    std::string err;
    std::chrono::milliseconds durata{0};
};

esitoProcesso eseguiClient(const std::vector<std::string>& argomenti,
                           std::chrono::seconds limite = std::chrono::seconds(60));

}  // namespace prova
