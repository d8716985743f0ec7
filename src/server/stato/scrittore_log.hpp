// Log lines reach standard error from a thread of their own, through a bounded queue: a
// reader that stalls (a pipe nobody drains) costs lines, never a serving thread. Lines
// that find the queue full are dropped and counted, and once writing goes on again one
// line says how many were lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zorarezo::server {

class scrittoreLog {
  public:
    // Writes a whole line (its newline included) of the server's own, in the log's format.
    using formaMessaggio = std::function<std::string(std::string_view)>;

    // `massimo`: bytes of lines waiting, at most. `forma` writes the note on lost lines.
    scrittoreLog(int descrittore, formaMessaggio forma, std::size_t massimo = 256 * 1024);
    // Writes what is still queued, but gives up after a short bound on a reader that
    // does not read: ending the process must not hang on it.
    ~scrittoreLog();
    scrittoreLog(const scrittoreLog&) = delete;
    scrittoreLog& operator=(const scrittoreLog&) = delete;

    // Never blocks on the descriptor. `riga` ends with its newline.
    void accoda(std::string riga);

    std::uint64_t perse() const { return perseTotali_.load(std::memory_order_relaxed); }

  private:
    void scrivi();
    // False when the descriptor is gone or the bound at the end has passed.
    bool scriviTutto(std::string_view testo);

    const int descrittore_;
    const formaMessaggio forma_;
    const std::size_t massimo_;
    std::mutex mutex_;
    std::condition_variable nuovo_;
    std::deque<std::string> righe_;
    std::size_t byte_ = 0;
    std::uint64_t perseOra_ = 0;  // since the last note about them
    bool fine_ = false;
    std::chrono::steady_clock::time_point limiteFine_{};
    std::atomic<std::uint64_t> perseTotali_{0};
    std::thread filo_;  // last: it starts once everything above is ready
};

}  // namespace zorarezo::server
