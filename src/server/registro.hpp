// One log line per finished test, on standard error. Each line goes out in a single
// write so that lines of concurrent sessions never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/esiti.hpp"

namespace zorarezo::server {

struct prova {
    std::string peer;
    genereProva genere = genereProva::http;
    versoProva verso = versoProva::info;
    std::chrono::nanoseconds durata{0};
    std::uint64_t byte = 0;
    fineProva fine = fineProva::completata;
};

// A test turned away before it began: its direction is not known yet.
struct rifiuto {
    std::string peer;
    genereProva genere = genereProva::http;
    motivoRifiuto motivo = motivoRifiuto::sessioni;
};

enum class formatoLog { testo, json };

// The kind as the text line has always named it: http-down, tcp-up, udp-echo, info...
std::string tipoTesto(genereProva g, versoProva v);

std::string rigaProva(const prova& p, std::chrono::system_clock::time_point quando);
std::string rigaRifiuto(const rifiuto& r, std::chrono::system_clock::time_point quando);
std::string jsonProva(const prova& p, std::uint64_t id,
                      std::chrono::system_clock::time_point quando);
std::string jsonRifiuto(const rifiuto& r, std::uint64_t id,
                        std::chrono::system_clock::time_point quando);

class registro {
  public:
    explicit registro(int descrittore = 2, formatoLog formato = formatoLog::testo)
        : descrittore_(descrittore), formato_(formato) {}

    void scrivi(const prova& p, std::uint64_t id) const;
    void scrivi(const rifiuto& r, std::uint64_t id) const;
    void messaggio(std::string_view testo) const;  // a whole line, newline added

  private:
    int descrittore_;
    formatoLog formato_;
};

}  // namespace zorarezo::server
