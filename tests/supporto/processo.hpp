// Child processes for both integration suites: one-shot programs (the client, the server's
// command-line checks, curl) run to their end within a bound, and the server under test,
// started with ports of 0 and found through its "listening" line.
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

// Streams whose reader has gone before the program writes a byte: a pipe whose read end
// is closed, as for `zorarezo -json | head -c0`.
struct lettoriChiusi {
    bool out = false;
    bool err = false;
};

struct esitoProcesso {
    int stato = -1;  // exit status; -1 when it was killed for running too long, or by a signal
    std::string out;
    std::string err;
    std::chrono::milliseconds durata{0};
};

struct esito {
    int stato = -1;  // exit status (128 + signal when a signal ended it), -1 when it was killed
    std::string uscita;
};

// Runs a program to its end, feeding `ingresso` on standard input, its standard error left
// to the test's own; killed after `limite`, stretched for slow builds as every bound is.
esito esegui(const std::vector<std::string>& argomenti, const std::string& ingresso = "",
             std::chrono::milliseconds limite = 20s);

// Runs the client built beside the tests with `argomenti`, both of its outputs collected;
// killed as esegui's program is.
esitoProcesso eseguiClient(const std::vector<std::string>& argomenti,
                           std::chrono::seconds limite = std::chrono::seconds(60),
                           lettoriChiusi chiusi = {});

// Runs any program, its path first in `argomenti`, both of its outputs collected.
esitoProcesso eseguiProgramma(const std::vector<std::string>& argomenti,
                              std::chrono::seconds limite = std::chrono::seconds(60));

class serverAvviato {
  public:
    // Ports default to 0 (free ones) and the shutdown drain to none, so that tearing a
    // test down is quick, unless the arguments name them. A server that does not start
    // throws, its standard error in the message: an ordinary failure of the test.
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
    void ferma();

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
