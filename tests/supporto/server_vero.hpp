// The real server as the client's suite meets it: HTTPS on as well, and the tests it logged
// read back by kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "processo.hpp"

namespace prova {

struct provaServer {
    std::string tipo;  // tcp-down, tcp-up, http-down, udp-up, ...
    std::uint64_t byte = 0;
    double mbit = 0;
    std::string peer;  // the client's address as the server saw it
};

class serverVero : public serverAvviato {
  public:
    explicit serverVero(std::vector<std::string> argomenti = {});

    int portaHTTP() const { return http; }
    int portaHTTPS() const { return https; }
    int portaGrezza() const { return grezzo; }

    // Waits up to `limite` until at least `quante` tests of that kind have been logged.
    std::vector<provaServer> prove(const std::string& tipo, std::size_t quante,
                                   std::chrono::milliseconds limite = std::chrono::seconds(5));
};

}  // namespace prova
