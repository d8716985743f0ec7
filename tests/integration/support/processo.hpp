// Runs the real client binary with arguments, bounded in time, and collects what it
// printed on each stream and its exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace prova {

struct esitoProcesso {
    int stato = -1;  // exit status; -1 when it was killed for running too long
    std::string out;
    std::string err;
    std::chrono::milliseconds durata{0};
};

// Streams whose reader has gone before the client writes a byte: a pipe whose read end
// is closed, as for `zorarezo -json | head -c0`.
struct lettoriChiusi {
    bool out = false;
    bool err = false;
};

esitoProcesso eseguiClient(const std::vector<std::string>& argomenti,
                           std::chrono::seconds limite = std::chrono::seconds(60),
                           lettoriChiusi chiusi = {});

}  // namespace prova
