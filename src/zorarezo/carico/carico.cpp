/*
 * Runs probes on a background thread within a time window: the constructor starts the thread,
 * which picks raw-channel or HTTP probes, and concludi stops it and hands over the samples. No
 * lock guards the result, so it is read only after the join.
 */
#include "zorarezo/carico/carico.hpp"

#include <algorithm>
#include <system_error>

#include "zorarezo/carico/sonde_http.hpp"
#include "zorarezo/carico/sonde_udp.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {

namespace {

orologio::time_point piu(orologio::time_point t, std::chrono::nanoseconds d) {
    // Comparing with the room left before adding avoids overflow; a huge duration ends at max().
    if (d > orologio::time_point::max() - t) return orologio::time_point::max();
    return t + std::chrono::duration_cast<orologio::duration>(d);
}

}  // namespace

finestraSonde finestraPer(orologio::time_point inizio, std::int64_t secondi,
                          std::chrono::nanoseconds taglio) {
    finestraSonde f{inizio, piu(inizio, durataTest(secondi))};
    // In a 10 s test a cut of 2 s leaves seconds 2 to 10; a cut of 10 s would leave nothing, so it
    // is ignored.
    if (taglio > std::chrono::nanoseconds(0) && taglio < durataTest(secondi)) {
        f.inizio = piu(inizio, taglio);
    }
    return f;
}

sondaggio::sondaggio(canaleSonde canale, finestraSonde f, const impostazioni& imp)
    : canale_(std::move(canale)), f_(f) {
    try {
        // The thread uses imp by reference and this object's fields, so both must outlive it.
        filo_ = std::jthread([this, &imp](std::stop_token fermo) {
            esito_ = canale_.grezzo.usato()
                         ? sondeUDP(canale_.grezzo, f_, fermo, imp)
                         : sondeHTTP(canale_.server, canale_.insicuro, f_, fermo, imp);
        });
    } catch (const std::system_error&) {
        // Probes that cannot start leave the direction without figures, not the run.
    }
}

campioniCarico sondaggio::concludi() {
    // Not joinable when the start failed: esito_ then goes out as it was constructed.
    if (filo_.joinable()) {
        filo_.request_stop();
        filo_.join();
    }
    return std::move(esito_);
}

}  // namespace zorarezo
