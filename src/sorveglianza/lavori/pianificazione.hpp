// When the next test runs: a pure function of the plan, the present, the last test's time
// and a random draw, so every rule is checked from a table with a fixed clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

#include "sorveglianza/lavori/cron.hpp"

namespace zorarezo::sorveglianza {

using istante = std::chrono::sys_seconds;

// Periods aligned on the epoch (a 1h period starts at every full hour of UTC); the test of a
// period runs at its start plus a random offset of at most `scarto`, so a fleet of watchers
// does not reach a server at the same second.
struct periodico {
    std::chrono::seconds periodo{3600};
    std::chrono::seconds scarto{360};
};

using piano = std::variant<periodico, espressioneCron>;

// A draw in [0, 1).
using sorgenteCasuale = std::function<double()>;

// The next time a test runs, not before `ora`. `ultimo` is the start of the last stored
// test, nullopt on a first start. Periodic: a period that has had its test is never tested
// again, and of the periods missed while the watcher was down only the present one is,
// at once if its time has passed. Cron: the next matching minute after both `ora` and
// `ultimo`, in the local time of the process's time zone; a local time skipped by a clock
// change does not run that day, one that occurs twice runs once. nullopt when a cron
// expression matches no day in the next five years (31 February).
std::optional<istante> prossimo(const piano& p, istante ora, std::optional<istante> ultimo,
                                const sorgenteCasuale& caso);

}  // namespace zorarezo::sorveglianza
