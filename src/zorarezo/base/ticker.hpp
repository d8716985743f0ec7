// A periodic ticker that holds at most one tick pending: ticks that fall due while an
// earlier one is still being handled are dropped, not made up.
#pragma once

#include <chrono>
#include <thread>

#include "zorarezo/base/contesto.hpp"

namespace zorarezo {

class ticker {
  public:
    explicit ticker(std::chrono::nanoseconds periodo, orologio::time_point inizio = orologio::now())
        : inizio_(inizio),
          periodo_(periodo.count() > 0 ? periodo : std::chrono::nanoseconds(1)),
          prossimo_(inizio + periodo_) {}

    // When the next tick is due; it may already have been.
    orologio::time_point prossimo() const { return prossimo_; }

    // Takes the tick that is due (call it once prossimo() has passed) and returns the time
    // it fell due. The one after it is the first scheduled tick after both that time and
    // `adesso`: a tick that fell due during a long pause is still delivered at once, the
    // ones after it are lost.
    orologio::time_point prendi(orologio::time_point adesso = orologio::now()) {
        const auto t = prossimo_;
        const auto riferimento = adesso > t ? adesso : t;
        prossimo_ = inizio_ + periodo_ * ((riferimento - inizio_) / periodo_ + 1);
        if (prossimo_ - t > periodo_) attesaAttiva_ = true;
        return t;
    }

    // Waits for the next tick and takes it. It sleeps until a tick has been lost to a late
    // wake-up, then spins (yielding) for the rest of its life: on a virtual machine the host
    // may wake an idle processor milliseconds late, so there every sleep risks ticks, while
    // a thread that stays runnable never lets the processor go idle. Where sleeps are
    // punctual no tick is lost and no processor time is burnt.
    orologio::time_point attendi() {
        if (attesaAttiva_) {
            while (orologio::now() < prossimo_) std::this_thread::yield();
        } else {
            dormiFino(prossimo_);
        }
        return prendi();
    }

    // Whether attendi() has given up sleeping.
    bool attesaAttiva() const { return attesaAttiva_; }

  private:
    orologio::time_point inizio_;
    std::chrono::nanoseconds periodo_;
    orologio::time_point prossimo_;
    bool attesaAttiva_ = false;
};

}  // namespace zorarezo
