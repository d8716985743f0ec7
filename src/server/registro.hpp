// One log line per finished test, on standard error. Each line goes out in a single
// write so that lines of concurrent sessions never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorarezo::server {

struct prova {
    std::string peer;
    std::string_view tipo;  // info, ping, http-down, http-up, tcp-down, tcp-up, udp-...
    std::chrono::nanoseconds durata{0};
    std::uint64_t byte = 0;
};

std::string rigaProva(const prova& p, std::chrono::system_clock::time_point quando);

class registro {
  public:
    explicit registro(int descrittore = 2) : descrittore_(descrittore) {}

    void scrivi(const prova& p) const;
    void messaggio(std::string_view testo) const;  // a whole line, newline added

  private:
    int descrittore_;
};

}  // namespace zorarezo::server
