// The few calls in which the socket APIs of the systems the client runs on differ. Each
// system has its file of them (rete_linux.cpp, rete_windows.cpp), and the build takes only
// the one it targets; rete.cpp and everything above it are the same everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocollo/lotti.hpp"
#include "zorarezo/canale/rete.hpp"

#if defined(_WIN32)
#include <winsock2.h>
// winsock2.h first: the others need its types.
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace zorarezo::rete::sistema {

int ultimoErrore();
bool interrotta(int codice);
// A time-out of SO_RCVTIMEO or SO_SNDTIMEO, or a non-blocking call that would block.
bool attesaFinita(int codice);
bool connessioneInCorso(int codice);
// The port-unreachable answer to an earlier datagram, where the system reports one: on a
// test stream that is a datagram lost, not a broken socket.
bool datagrammaPerso(int codice);
// A datagram longer than the buffer, where the system fills the buffer and reports this.
bool datagrammaTagliato(int codice);

// The system's own text for an error code, in English like the rest of the program's
// messages.
std::string descrivi(int codice);

maniglia apri(int famiglia, int tipo, bool nonBloccante);
void rendiBloccante(maniglia m);
void chiudi(maniglia m);
// Blocking reads and writes wake up this often, so that their callers can look at a limit.
void sveglie(maniglia m, std::chrono::milliseconds ogni);
void preparaUDP(maniglia m);

// > 0 ready, 0 time-out, < 0 error.
int attendi(maniglia m, bool scrittura, int ms);

std::int64_t ricevi(maniglia m, std::span<std::uint8_t> b);
std::int64_t scarta(maniglia m, std::span<std::uint8_t> riserva);
std::int64_t riceviSubito(maniglia m, std::span<std::uint8_t> b);
std::int64_t invia(maniglia m, std::span<const std::uint8_t> b);
protocollo::Intoppo intoppo(int codice);

void marcaArrivi(maniglia m);
std::int64_t riceviLotto(maniglia m, std::span<std::uint8_t> buffer, std::size_t posto,
                         std::span<arrivo> arrivi);
protocollo::Presa inviaLotto(maniglia m, std::span<const std::uint8_t> dati, std::size_t lunghezza,
                             protocollo::Modo modo);

std::optional<statoInvio> leggiInvio(maniglia m);

template <typename T>
void imposta(maniglia m, int livello, int nome, const T& valore) {
    ::setsockopt(m, livello, nome, reinterpret_cast<const char*>(&valore), sizeof valore);
}

inline int erroreInSospeso(maniglia m) {
    int codice = 0;
    socklen_t l = sizeof codice;
    ::getsockopt(m, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&codice), &l);
    return codice;
}

}  // namespace zorarezo::rete::sistema
