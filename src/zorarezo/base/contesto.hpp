// The test context: one deadline on the monotonic clock, shared read-only by the stream
// tasks of one test direction and by the monitor.
#pragma once

#include <chrono>
#include <thread>

namespace zorarezo {

using orologio = std::chrono::steady_clock;

// Sleeps until the moment has passed. The C++ library trusts the system's sleep for a
// steady clock, and Windows' sleep rounds down to whole milliseconds, so one sleep can end
// just before the moment: a tick would then be handled, or a test ended, early.
inline void dormiFino(orologio::time_point fino) {
    while (orologio::now() < fino) std::this_thread::sleep_until(fino);
}

class contesto {
  public:
    explicit contesto(orologio::time_point scadenza) : scadenza_(scadenza) {}

    // Saturates instead of overflowing, so a huge -time is simply a very long test.
    static contesto tra(std::chrono::nanoseconds durata) {
        const auto adesso = orologio::now();
        if (durata > orologio::time_point::max() - adesso) {
            return contesto(orologio::time_point::max());
        }
        return contesto(adesso + std::chrono::duration_cast<orologio::duration>(durata));
    }

    orologio::time_point scadenza() const { return scadenza_; }
    bool finito() const { return orologio::now() >= scadenza_; }

    std::chrono::nanoseconds rimanente() const {
        const auto adesso = orologio::now();
        return adesso >= scadenza_ ? std::chrono::nanoseconds(0) : scadenza_ - adesso;
    }

    // Sleeps until the earlier of the given moment and the end; true when the end came.
    bool attendi(orologio::time_point fino) const {
        dormiFino(fino < scadenza_ ? fino : scadenza_);
        return finito();
    }

  private:
    orologio::time_point scadenza_;
};

}  // namespace zorarezo
