// The busy line: traffic on the route's interface that was not the test's own. The counters
// come from the operating system; reading them is pure over their text, and so is the
// decision to postpone a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

struct contatori {
    std::uint64_t ricevuti = 0;  // bytes
    std::uint64_t inviati = 0;
};

// The byte counters of one interface from the text of /proc/net/dev; nullopt when the
// interface is not listed or its line is malformed.
std::optional<contatori> leggiContatori(std::string_view netDev, std::string_view interfaccia);

// The interface of the default route from the text of /proc/net/route (the first line
// whose destination and mask are 0); nullopt without one.
std::optional<std::string> interfacciaPredefinita(std::string_view netRoute);

// Bytes that crossed the interface between two readings and were not the test's: never
// negative (a counter that went backwards after a reset counts as nothing seen).
std::uint64_t altroTraffico(const contatori& prima, const contatori& dopo, std::uint64_t nostri);

double mbitAlSecondo(std::uint64_t byte, std::chrono::milliseconds durata);

enum class sceltaOccupata { procedi, rimanda, procediSegnalato };

// `sogliaMbit` nullopt: never postpone. While other traffic is above the threshold the test
// waits; once it has waited `limite` it runs anyway and is flagged.
sceltaOccupata decidiOccupata(double altroMbit, std::optional<double> sogliaMbit,
                              std::chrono::seconds atteso, std::chrono::seconds limite);

}  // namespace zorarezo::sorveglianza
