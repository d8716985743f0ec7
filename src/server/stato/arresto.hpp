// A graceful stop: first a drain, in which tests in progress may finish and no new one
// starts, then the cut of whatever is left. Sessions enrol their socket so that the cut
// reaches a read or write that is waiting, from whatever thread the cut comes.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

namespace zorarezo::server {

class arresto {
  public:
    class iscrizione {
      public:
        iscrizione() = default;
        iscrizione(arresto* a, int fd) : a_(a), fd_(fd) {}
        iscrizione(iscrizione&& altra) noexcept;
        iscrizione& operator=(iscrizione&& altra) noexcept;
        ~iscrizione() { lascia(); }
        // Must come before the socket is closed: its number may be reused at once.
        void lascia();

      private:
        arresto* a_ = nullptr;
        int fd_ = -1;
    };

    bool drenando() const { return drenando_.load(std::memory_order_relaxed); }
    bool tagliato() const { return tagliato_.load(std::memory_order_relaxed); }
    void iniziaDrenaggio() { drenando_ = true; }

    // A socket enrolled after the cut is cut at once.
    iscrizione iscrivi(int fd);
    // Shuts both directions of every enrolled socket: waiting reads see the end, waiting
    // writes fail, and each session ends its own way, logging as it goes.
    void taglia();

  private:
    static void tronca(int fd);

    std::atomic<bool> drenando_{false};
    std::atomic<bool> tagliato_{false};
    std::mutex mutex_;
    std::set<int> aperti_;
};

}  // namespace zorarezo::server
