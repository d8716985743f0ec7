// The real zorarezo-server on loopback with free ports, its log lines collected as they
// come. Stopped (and waited for) on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prova {

struct provaServer {
    std::string tipo;  // tcp-down, tcp-up, http-down, udp-up, ...
    std::uint64_t byte = 0;
    double mbit = 0;
    std::string peer;  // the client's address as the server saw it
};

class serverVero {
  public:
    explicit serverVero(std::vector<std::string> argomenti = {});
    ~serverVero();
    serverVero(const serverVero&) = delete;
    serverVero& operator=(const serverVero&) = delete;

    int portaHTTP() const { return http_; }
    int portaHTTPS() const { return https_; }
    int portaGrezza() const { return grezza_; }

    // Waits up to `limite` until at least `quante` tests of that kind have been logged.
    std::vector<provaServer> prove(const std::string& tipo, std::size_t quante,
                                   std::chrono::milliseconds limite = std::chrono::seconds(5));

  private:
    void leggi(int fd);

    pid_t pid_ = -1;
    int http_ = 0, https_ = 0, grezza_ = 0;
    std::mutex m_;
    std::vector<std::string> righe_;
    std::thread lettore_;
};

}  // namespace prova
