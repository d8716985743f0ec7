// The pace the UDP test offers at each rate asked, for the benchmarks to set beside what
// was measured: one line per rate in Mbit/s, "<asked> <upload offered> <download offered>",
// the figures in Mbit/s, from the rules the client and the server send by.
#include "protocollo/cadenza.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* fine = nullptr;
        const double mbit = std::strtod(argv[i], &fine);
        if (fine == argv[i] || *fine != '\0' || !(mbit >= 0) || mbit > 1e9) {
            std::fprintf(stderr, "banco_cadenza: not a rate in Mbit/s: %s\n", argv[i]);
            return 2;
        }
        const auto bit = static_cast<std::uint64_t>(mbit * 1e6);
        // The download is paced at the rate itself: due datagrams over time, no rounding
        // to a tick.
        std::printf("%g %.6g %.6g\n", mbit,
                    static_cast<double>(protocollo::BitOffertiSu(bit)) / 1e6, mbit);
    }
    return 0;
}
