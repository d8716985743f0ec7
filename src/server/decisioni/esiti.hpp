// What a finished test was, in the few values the log and the metrics both speak: the
// same names reach an operator's log search and a dashboard's label.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "comune/sessioni.hpp"

namespace zorarezo::server {

enum class genereProva : unsigned char { http, https, tcp, udp };
enum class versoProva : unsigned char { download, upload, info, ping, web, echo };
// `cliente`: the peer closed or reset the connection (how an endless HTTP download ends
// when its client is done, or a test aborted); `inattiva`: it stopped reading or sending
// and was let go at the idle limit.
enum class fineProva : unsigned char { completata, cliente, limite, chiusura, lenta, inattiva };
// A connection that asked for nothing the server has (404), sent what it could not read or
// serve (any other 4xx), or failed its TLS handshake: no test, yet worth a line.
enum class erroreRichiesta : unsigned char { nonTrovato, malformata, strettaTLS };

inline constexpr std::size_t Generi = 4;
inline constexpr std::size_t Versi = 6;
inline constexpr std::size_t Fini = 6;
inline constexpr std::size_t Motivi = 3;
inline constexpr std::size_t Errori = 3;

inline constexpr std::array<std::string_view, Generi> NomiGenere{"http", "https", "tcp", "udp"};
inline constexpr std::array<std::string_view, Versi> NomiVerso{"download", "upload", "info",
                                                               "ping",     "web",    "echo"};
inline constexpr std::array<std::string_view, Fini> NomiFine{"completed", "client", "cap",
                                                             "shutdown",  "slow",   "idle"};
inline constexpr std::array<std::string_view, Motivi> NomiMotivo{"max_sessions", "max_per_address",
                                                                 "draining"};
inline constexpr std::array<std::string_view, Errori> NomiErrore{"not_found", "bad_request",
                                                                 "tls_handshake"};

template <class E>
constexpr std::size_t indice(E e) {
    return static_cast<std::size_t>(e);
}

// Whether a direction is a transfer, the only tests with a start, a rate and a place in
// "in progress"; the others are short exchanges counted when they end.
constexpr bool trasferimento(versoProva v) {
    return v == versoProva::download || v == versoProva::upload;
}

}  // namespace zorarezo::server
