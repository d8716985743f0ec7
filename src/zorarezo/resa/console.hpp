// The process's own console: the two standard streams, whether output is a console, and
// how many processors the process may run on. One of the few places that know the OS.
#pragma once

#include <cstdint>

#include "zorarezo/base/uscita.hpp"

namespace zorarezo {

// Writes each text with as many write calls as it takes, retrying on interruption;
// errors are dropped.
class uscitaConsole final : public uscita {
  public:
    enum class flusso { standard, errori };
    explicit uscitaConsole(flusso f) : flusso_(f) {}
    void scrivi(std::string_view testo) override;

  private:
    flusso flusso_;
};

// A reader that went away (`zorarezo -json | head -c0`) must not end the process: on POSIX
// a write to a closed pipe raises SIGPIPE, whose default action kills it, so the signal is
// ignored and the write merely fails. Called once at the start of main; Windows has no
// such signal.
void scritturePerseSenzaSegnale();

// True when standard output is a character device; false for files, pipes and when its
// file information cannot be read.
bool terminale();

// Logical processors the process may run on, as counted at the call.
std::int64_t processori();

}  // namespace zorarezo
