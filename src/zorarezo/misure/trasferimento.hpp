// What the throughput tests share, and the monitor and the UDP test with them: the
// direction, their parameters and their result.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorarezo {

// Any int is a valid value: 0 is download, everything else counts as upload.
enum class direzione : int { giu = 0, su = 1 };

inline std::string_view testoDirezione(direzione d) {
    return d == direzione::giu ? "download" : "upload";
}

struct parametriTest {
    direzione d = direzione::giu;
    std::int64_t flussi = 4;
    std::int64_t secondi = 10;
    double riscaldamento = 2;
    bool json = false;
    bool console = false;  // standard output is a console
};

struct esitoTrasferimento {
    std::int64_t byte = 0;  // every byte moved, warm-up and late ones included
    double mbit = 0;        // the monitor's rate
    // Set when the server broke the direction off instead of it being measured: the
    // seconds from its start to the moment the last of its streams was lost.
    std::optional<double> interrotto;
};

// The test duration as a span, saturated so that no -time value overflows it.
inline std::chrono::nanoseconds durataTest(std::int64_t secondi) {
    constexpr std::int64_t massimo = std::chrono::nanoseconds::max().count() / 1'000'000'000;
    return std::chrono::seconds(std::clamp(secondi, -massimo, massimo));
}

}  // namespace zorarezo
