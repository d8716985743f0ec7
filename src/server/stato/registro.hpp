// One log line per finished test, on standard error. Lines are whole when they reach the
// writer, so lines of concurrent sessions never interleave, and the writer is a thread
// of its own, so a stalled reader never holds up a session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/decisioni/esiti.hpp"

namespace zorarezo::server {

struct prova {
    std::string peer;
    genereProva genere = genereProva::http;
    versoProva verso = versoProva::info;
    std::chrono::nanoseconds durata{0};
    std::uint64_t byte = 0;
    fineProva fine = fineProva::completata;
    // A UDP echo is over only once its sender has been quiet for a while, so its line comes
    // late: it says when its first and last datagram came.
    std::optional<std::chrono::system_clock::time_point> primo{};
    std::optional<std::chrono::system_clock::time_point> ultimo{};
};

// A test turned away before it began: its direction is not known yet.
struct rifiuto {
    std::string peer;
    genereProva genere = genereProva::http;
    motivoRifiuto motivo = motivoRifiuto::sessioni;
};

struct sbaglio {
    std::string peer;
    genereProva genere = genereProva::http;
    erroreRichiesta errore = erroreRichiesta::nonTrovato;
};

enum class formatoLog { testo, json };
// What reaches the log besides the server's own messages (start, signals, errors, which
// always do): nothing (errore), finished tests and refusals (info), and also pings and
// page assets (debug), which the metrics count anyway.
enum class livelloLog { errore, info, debug };

// The kind as the text line has always named it: http-down, tcp-up, udp-echo, info...
std::string tipoTesto(genereProva g, versoProva v);

std::string rigaProva(const prova& p, std::chrono::system_clock::time_point quando);
std::string rigaRifiuto(const rifiuto& r, std::chrono::system_clock::time_point quando);
std::string rigaSbaglio(const sbaglio& s, std::chrono::system_clock::time_point quando);
std::string jsonProva(const prova& p, std::uint64_t id,
                      std::chrono::system_clock::time_point quando);
std::string jsonRifiuto(const rifiuto& r, std::uint64_t id,
                        std::chrono::system_clock::time_point quando);
std::string jsonSbaglio(const sbaglio& s, std::uint64_t id,
                        std::chrono::system_clock::time_point quando);

class scrittoreLog;

class registro {
  public:
    explicit registro(int descrittore = 2, formatoLog formato = formatoLog::testo,
                      livelloLog livello = livelloLog::info);
    ~registro();
    registro(const registro&) = delete;
    registro& operator=(const registro&) = delete;

    void scrivi(const prova& p, std::uint64_t id) const;
    void scrivi(const rifiuto& r, std::uint64_t id) const;
    void scrivi(const sbaglio& s, std::uint64_t id) const;
    // A whole line of the server's own; in JSON a {"time", "message"} object.
    void messaggio(std::string_view testo) const;

    // Lines dropped so far because the reader of standard error fell behind.
    std::uint64_t righePerse() const;

  private:
    void accoda(std::string riga) const;

    std::unique_ptr<scrittoreLog> scrittore_;
    formatoLog formato_;
    livelloLog livello_;
};

}  // namespace zorarezo::server
