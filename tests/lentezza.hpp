// Upper bounds on elapsed time in tests, stretched for builds that run slower: the
// sanitizer stage sets ZORAREZO_TEST_LENTEZZA (a factor, default 1). Only the slack above
// what the behaviour itself takes is stretched, and lower bounds never are, so a test
// still fails when the program waits too long or ends too early.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace prova {

inline double fattoreLentezza() {
    const char* v = std::getenv("ZORAREZO_TEST_LENTEZZA");
    if (v == nullptr) {
        return 1;
    }
    try {
        const double f = std::stod(v);
        return f >= 1 ? f : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

// `atteso` plus `margine` stretched by the factor.
inline std::chrono::milliseconds entro(std::chrono::milliseconds atteso,
                                       std::chrono::milliseconds margine) {
    return atteso + std::chrono::milliseconds(static_cast<std::int64_t>(
                        static_cast<double>(margine.count()) * fattoreLentezza()));
}

}  // namespace prova
