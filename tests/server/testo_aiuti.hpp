// Reading the server's log as a test does: how often a fragment occurs in it.
#pragma once

#include <cstddef>
#include <string>

namespace prova {

inline std::size_t conta(const std::string& testo, const std::string& frammento) {
    std::size_t n = 0;
    for (auto p = testo.find(frammento); p != std::string::npos; p = testo.find(frammento, p + 1)) {
        ++n;
    }
    return n;
}

}  // namespace prova
