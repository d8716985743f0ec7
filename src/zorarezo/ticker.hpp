// A periodic ticker that holds at most one tick pending: ticks that fall due while an
// earlier one is still being handled are dropped, not made up.
#pragma once

#include <chrono>

#include "contesto.hpp"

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
        return t;
    }

    // Sleeps until the next tick and takes it.
    orologio::time_point attendi() {
        dormiFino(prossimo_);
        return prendi();
    }

  private:
    orologio::time_point inizio_;
    std::chrono::nanoseconds periodo_;
    orologio::time_point prossimo_;
};

}  // namespace zorarezo
