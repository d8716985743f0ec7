/*
 * Samples the byte count of a connection on a repeating timer and passes each sample to a `ritmo`,
 * until it gives a verdict other than `bene` or the guard is stopped. The timer's handler shares
 * ownership of the state, so a pending wait may outlive the guard object.
 */
#include "server/collegamenti/guardia_ritmo.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>

#include "server/collegamenti/movimento.hpp"

namespace zorarezo::server {
namespace {

using orologio = std::chrono::steady_clock;

// Often enough that a cut comes soon after the limit, seldom enough to cost nothing.
std::chrono::milliseconds passoPer(const regoleRitmo& r) {
    auto passo = std::chrono::milliseconds(500);
    // A quarter of the shortest active limit, kept within 20 to 500 ms: an `inerzia` of 1000 ms
    // gives 250, one of 40 ms gives 10, raised to 20. A zero limit is skipped.
    if (r.inerzia.count() > 0) passo = std::min(passo, r.inerzia / 4);
    if (r.bitMinimi > 0 && r.finestra.count() > 0) passo = std::min(passo, r.finestra / 4);
    return std::max(passo, std::chrono::milliseconds(20));
}

}  // namespace

struct guardiaRitmo::stato {
    stato(const boost::asio::any_io_executor& e, int d, const regoleRitmo& r, azione a)
        : timer(e),
          descrittore(d),
          passo(passoPer(r)),
          giudice(r, orologio::now(), byteMossi(d)),
          quando(std::move(a)) {}

    boost::asio::steady_timer timer;
    int descrittore;
    std::chrono::milliseconds passo;
    ritmo giudice;
    azione quando;
    bool vivo = true;
};

guardiaRitmo::guardiaRitmo(const boost::asio::any_io_executor& esecutore, int descrittore,
                           const regoleRitmo& regole, azione quando)
    : stato_(std::make_shared<stato>(esecutore, descrittore, regole, std::move(quando))) {
    guarda(stato_);
}

void guardiaRitmo::ferma() {
    if (stato_) {
        // Cancelling cannot recall a handler already queued with success; this flag stops it.
        stato_->vivo = false;
        stato_->timer.cancel();
        // Makes a second call, such as the destructor's, do nothing.
        stato_.reset();
    }
}

void guardiaRitmo::guarda(const std::shared_ptr<stato>& s) {
    s->timer.expires_after(s->passo);
    s->timer.async_wait([s](boost::system::error_code e) {
        if (e || !s->vivo) {
            return;
        }
        const auto verdetto = s->giudice.osserva(orologio::now(), byteMossi(s->descrittore));
        if (verdetto != verdettoRitmo::bene) {
            // Cleared before the callback and not rearmed, so the action runs at most once.
            s->vivo = false;
            s->quando(verdetto);
            return;
        }
        guarda(s);
    });
}

}  // namespace zorarezo::server
