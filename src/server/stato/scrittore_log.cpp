/*
 * Writes log lines to a descriptor from a thread of its own, so callers never wait on the reader.
 * accoda puts a line in a bounded queue or counts it as lost; scrivi takes the whole queue at
 * once, joins it and writes it outside the lock. The mutex guards the queue, its size, the loss
 * count since the last batch and the end flag with its deadline. The destructor sets that flag and
 * joins the thread, which first drains what is left.
 */
#include "server/stato/scrittore_log.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace zorarezo::server {
namespace {

using orologio = std::chrono::steady_clock;

// A pipe that polls writable takes at least this much without blocking.
constexpr std::size_t PezzoMassimo = 4096;
constexpr auto AttesaFinale = std::chrono::seconds(2);
constexpr int PassoAttesaMs = 100;

}  // namespace

// The thread enters scrivi at once, so filo_ must be initialised after every member that scrivi
// uses.
scrittoreLog::scrittoreLog(int descrittore, formaMessaggio forma, std::size_t massimo)
    : descrittore_(descrittore),
      forma_(std::move(forma)),
      massimo_(massimo),
      filo_([this] { scrivi(); }) {}

scrittoreLog::~scrittoreLog() {
    {
        std::lock_guard blocco(mutex_);
        fine_ = true;
        // The deadline is set under the same lock as the flag, so the thread never sees fine_
        // without it.
        limiteFine_ = orologio::now() + AttesaFinale;
    }
    nuovo_.notify_one();
    filo_.join();
}

void scrittoreLog::accoda(std::string riga) {
    {
        std::lock_guard blocco(mutex_);
        // A line that does not fit is dropped whole. Only waiting lines count: scrivi resets byte_
        // when it takes a batch, so that batch can be in memory beside a full queue.
        if (byte_ + riga.size() > massimo_) {
            ++perseOra_;
            perseTotali_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        byte_ += riga.size();
        righe_.push_back(std::move(riga));
    }
    nuovo_.notify_one();
}

void scrittoreLog::scrivi() {
    for (;;) {
        std::deque<std::string> presi;
        std::uint64_t perse = 0;
        {
            std::unique_lock blocco(mutex_);
            nuovo_.wait(blocco, [this] { return fine_ || !righe_.empty(); });
            // A pending loss count keeps the thread going for one more round, so that the note on
            // lost lines is written even at the end.
            if (righe_.empty() && fine_ && perseOra_ == 0) {
                return;
            }
            presi.swap(righe_);
            byte_ = 0;
            perse = std::exchange(perseOra_, 0);
        }
        std::string testo;
        for (const auto& r : presi) {
            testo += r;
        }
        // The lines lost came after these, while these still waited.
        if (perse > 0) {
            testo += forma_("log: " + std::to_string(perse) +
                            " lines dropped: standard error was not read fast enough");
        }
        if (!scriviTutto(testo)) {
            // The batch that failed is given up, but while the server runs the loop goes on, so
            // that the queue keeps being emptied.
            std::lock_guard blocco(mutex_);
            if (fine_) {
                return;
            }
        }
    }
}

bool scrittoreLog::scriviTutto(std::string_view testo) {
    while (!testo.empty()) {
        pollfd p{descrittore_, POLLOUT, 0};
        const int pronti = ::poll(&p, 1, PassoAttesaMs);
        if (pronti == 0 || (pronti < 0 && errno == EINTR)) {
            std::lock_guard blocco(mutex_);
            // Checked when poll has nothing ready, about every 100 ms, so a stalled reader delays
            // the end by roughly 2 s, while one that keeps reading gets the rest.
            if (fine_ && orologio::now() >= limiteFine_) {
                return false;
            }
            continue;
        }
        if (pronti < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
        const ssize_t n = ::write(descrittore_, testo.data(), std::min(testo.size(), PezzoMassimo));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;  // a closed standard error must not take the server down
        }
        // A write may take only part of the text; the loop goes on from the first byte not taken.
        testo.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace zorarezo::server
