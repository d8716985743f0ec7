/*
 * Formats a finished test as one text line and writes it to a descriptor. scrivi takes the current
 * time and rigaProva builds the text from it, with no I/O of its own. messaggio adds the newline
 * and writes the bytes out.
 */
#include "server/registro.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace zorarezo::server {
namespace {

std::string istanteUTC(std::chrono::system_clock::time_point quando) {
    const std::time_t t = std::chrono::system_clock::to_time_t(quando);
    std::tm parti{};
    gmtime_r(&t, &parti);
    char testo[32];
    std::strftime(testo, sizeof testo, "%Y-%m-%dT%H:%M:%SZ", &parti);
    return testo;
}

}  // namespace

std::string rigaProva(const prova& p, std::chrono::system_clock::time_point quando) {
    const double secondi = std::chrono::duration<double>(p.durata).count();
    // 125,000,000 bytes over 10 s give 100.00 Mbit/s; a zero duration gives 0 instead of a
    // division by zero.
    const double mbit = secondi > 0 ? static_cast<double>(p.byte) * 8 / secondi / 1e6 : 0.0;
    char numeri[96];
    std::snprintf(numeri, sizeof numeri, " duration=%.3fs bytes=%llu rate=%.2fMbit/s", secondi,
                  static_cast<unsigned long long>(p.byte), mbit);
    return istanteUTC(quando) + " peer=" + p.peer + " kind=" + std::string(p.tipo) + numeri;
}

void registro::scrivi(const prova& p) const {
    messaggio(rigaProva(p, std::chrono::system_clock::now()));
}

void registro::messaggio(std::string_view testo) const {
    std::string riga(testo);
    riga += '\n';
    std::string_view resto = riga;
    while (!resto.empty()) {
        // write may take only part of the line, so the loop drops what went out and sends the
        // rest.
        const ssize_t n = ::write(descrittore_, resto.data(), resto.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a closed stderr must not take the server down
        }
        resto.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace zorarezo::server
