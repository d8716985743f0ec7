// The monthly data budget: whether a test may run, from the bytes already stored this
// calendar month and what the test is expected to move.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zorarezo::sorveglianza {

struct decisioneBudget {
    bool procedi = true;
    std::string motivo;  // why the test is skipped, stored with the skipped result
};

// `budget` nullopt: no budget. `attesi` is what the server's last measured test moved; a
// server never measured is expected to move nothing, so its first test runs and tells.
decisioneBudget decidiBudget(std::int64_t usatiNelMese, std::int64_t attesi,
                             std::optional<std::int64_t> budget);

// What the budget knows besides the stored rows: the bytes this watcher's own tests spent
// in each month. While the database answers, the month's use is what it holds plus what
// waits to be written; while it does not, the last such reading plus what was spent since,
// so that an outage never makes the month look cheaper than it was.
class memoriaBudget {
  public:
    void spesi(std::chrono::sys_seconds inizioMese, std::int64_t byte);
    // `archiviati`: byteDal's answer, nullopt when it failed; `inCoda`: bytes of this
    // month's results still waiting to be written.
    std::int64_t usati(std::chrono::sys_seconds inizioMese, std::optional<std::int64_t> archiviati,
                       std::int64_t inCoda);

  private:
    std::map<std::chrono::sys_seconds, std::int64_t> spesi_;
    struct lettura {
        std::chrono::sys_seconds mese;
        std::int64_t usati;
        std::int64_t spesiAllora;
    };
    std::optional<lettura> ultima_;
};

// The first second of the calendar month `t` falls in, in the process's local time.
std::chrono::sys_seconds inizioMese(std::chrono::sys_seconds t);

// GB as given on the command line (decimal: 1 GB = 10^9 bytes) in bytes; nullopt when the
// text is not a positive number of at most a petabyte.
std::optional<std::int64_t> byteDaGB(double gb);

}  // namespace zorarezo::sorveglianza
