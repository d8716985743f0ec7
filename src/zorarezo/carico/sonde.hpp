// What the two kinds of latency probes under load share: the window they run in and a wait
// that the end of the load cuts short.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "zorarezo/base/contesto.hpp"

namespace zorarezo {

// Probes start at `inizio` and none starts from `fine` on.
struct finestraSonde {
    orologio::time_point inizio;
    orologio::time_point fine;
};

// Sleeps until the moment or until a stop is requested; true when the stop came.
inline bool attendiOFerma(std::stop_token fermo, orologio::time_point fino) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock blocco(m);
    return cv.wait_until(blocco, fermo, fino, [] { return false; }) || fermo.stop_requested();
}

}  // namespace zorarezo
