// Child processes for the integration tests: the server under test, started with ports
// of 0 and found through its "listening" line, and one-shot tools such as curl.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace prova {

using namespace std::chrono_literals;

struct esito {
    int stato = -1;  // exit status, or -1 when it did not end by itself
    std::string uscita;
};

// Runs a program to its end, feeding `ingresso` on standard input; killed after `limite`.
esito esegui(const std::vector<std::string>& argomenti, const std::string& ingresso = "",
             std::chrono::milliseconds limite = 20s);

class serverAvviato {
  public:
    // Ports default to 0 (free ones) and the shutdown drain to none, so that tearing a
    // test down is quick, unless the arguments name them.
    explicit serverAvviato(std::vector<std::string> argomenti = {});
    ~serverAvviato();
    serverAvviato(const serverAvviato&) = delete;
    serverAvviato& operator=(const serverAvviato&) = delete;

    int http = 0;
    int https = 0;
    int grezzo = 0;
    int metriche = 0;  // with --metrics

    pid_t pid() const { return pid_; }
    std::string errori() const;  // standard error so far
    bool attendiTesto(const std::string& frammento, std::chrono::milliseconds limite) const;
    bool vivo();
    // Sends the signal and waits; the exit status, or nullopt when it did not end in time.
    std::optional<int> segnala(int segnale, std::chrono::milliseconds limite);

  private:
    void leggiErrori();
    std::optional<int> attendiFine(std::chrono::milliseconds limite);

    pid_t pid_ = -1;
    int tubo_ = -1;
    std::optional<int> stato_;
    mutable std::mutex mutex_;
    mutable std::condition_variable nuovo_;
    std::string errori_;
    bool chiuso_ = false;
    std::thread lettore_;
};

}  // namespace prova
