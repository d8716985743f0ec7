// Where formatted texts go. Every text is handed over whole and written at once, so that
// standard output and standard error keep the order of the run; tests substitute memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorarezo {

class uscita {
  public:
    virtual ~uscita() = default;
    // Write errors are not reported: a console that went away changes nothing else.
    virtual void scrivi(std::string_view testo) = 0;
};

class uscitaMemoria final : public uscita {
  public:
    void scrivi(std::string_view testo) override { scritture.emplace_back(testo); }
    std::vector<std::string> scritture;
};

// The two streams of a run.
struct uscite {
    uscita& out;
    uscita& err;
};

}  // namespace zorarezo
