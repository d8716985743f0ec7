// SIO_TCP_INFO is declared only for Windows 10 1703 and later targets. Declaring it costs
// older systems nothing: there the call fails and the caller falls back.
#if !defined(NTDDI_VERSION)
#define NTDDI_VERSION 0x0A000003
#endif

#include <winsock2.h>
// winsock2.h first: the others need its types.
#include <mstcpip.h>
#include <mswsock.h>
#include <timeapi.h>

#include <algorithm>
#include <system_error>

#include "zorarezo/canale/rete_sistema.hpp"

namespace zorarezo::rete {

using namespace std::chrono;

namespace sistema {

int ultimoErrore() {
    return ::WSAGetLastError();
}
bool interrotta(int codice) {
    return codice == WSAEINTR;
}
bool attesaFinita(int codice) {
    return codice == WSAEWOULDBLOCK || codice == WSAETIMEDOUT;
}
bool connessioneInCorso(int codice) {
    return codice == WSAEWOULDBLOCK || codice == WSAEINPROGRESS;
}
// The port-unreachable answer to an earlier datagram: on a test stream that is a datagram
// lost, not a broken socket.
bool datagrammaPerso(int codice) {
    return codice == WSAECONNRESET;
}
// A datagram longer than the buffer: Windows fills the buffer and reports this.
bool datagrammaTagliato(int codice) {
    return codice == WSAEMSGSIZE;
}

// The system's own text, in English like the rest of the program's messages, without its
// closing full stop; the C++ library's table as a fallback.
std::string descrivi(int codice) {
    char testo[256];
    DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(codice), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         testo, sizeof testo, nullptr);
    while (n > 0 && (testo[n - 1] == '\r' || testo[n - 1] == '\n' || testo[n - 1] == ' ' ||
                     testo[n - 1] == '.')) {
        --n;
    }
    if (n == 0) return std::system_category().message(codice);
    return std::string(testo, n);
}

maniglia apri(int famiglia, int tipo, bool nonBloccante) {
    const SOCKET s = ::WSASocketW(famiglia, tipo, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET && nonBloccante) {
        u_long uno = 1;
        ::ioctlsocket(s, FIONBIO, &uno);
    }
    return s;
}

void rendiBloccante(maniglia m) {
    u_long zero = 0;
    ::ioctlsocket(m, FIONBIO, &zero);
}

void chiudi(maniglia m) {
    ::closesocket(m);
}

void sveglie(maniglia m, milliseconds ogni) {
    const DWORD ms = static_cast<DWORD>(ogni.count());
    ::setsockopt(m, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(m, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Without this, an ICMP port unreachable caused by one datagram fails a later read.
void preparaUDP(maniglia m) {
    BOOL no = FALSE;
    DWORD restituiti = 0;
    ::WSAIoctl(m, SIO_UDP_CONNRESET, &no, sizeof no, nullptr, 0, &restituiti, nullptr, nullptr);
}

// > 0 ready, 0 time-out, < 0 error. A failed non-blocking connect shows up among the
// exceptions, not among the writable sockets.
int attendi(maniglia m, bool scrittura, int ms) {
    fd_set pronti, eccezioni;
    FD_ZERO(&pronti);
    FD_ZERO(&eccezioni);
    FD_SET(m, &pronti);
    FD_SET(m, &eccezioni);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, scrittura ? nullptr : &pronti, scrittura ? &pronti : nullptr,
                    scrittura ? &eccezioni : nullptr, &tv);
}

std::int64_t ricevi(maniglia m, std::span<std::uint8_t> b) {
    const int n = static_cast<int>(std::min<std::size_t>(b.size(), 1 << 30));
    return ::recv(m, reinterpret_cast<char*>(b.data()), n, 0);
}

std::int64_t scarta(maniglia m, std::span<std::uint8_t> riserva) {
    return ricevi(m, riserva);
}

// Only called once the socket is readable, so the blocking call returns at once.
std::int64_t riceviSubito(maniglia m, std::span<std::uint8_t> b) {
    return ricevi(m, b);
}

std::int64_t invia(maniglia m, std::span<const std::uint8_t> b) {
    const int n = static_cast<int>(std::min<std::size_t>(b.size(), 1 << 30));
    return ::send(m, reinterpret_cast<const char*>(b.data()), n, 0);
}

protocollo::Intoppo intoppo(int codice) {
    if (interrotta(codice)) return protocollo::Intoppo::Interrotto;
    if (codice == WSAEWOULDBLOCK || codice == WSAENOBUFS) return protocollo::Intoppo::Pieno;
    return protocollo::Intoppo::Guasto;
}

void marcaArrivi(maniglia) {}

// No batched read here either: one datagram, without a time of its own.
std::int64_t riceviLotto(maniglia m, std::span<std::uint8_t> buffer, std::size_t posto,
                         std::span<arrivo> arrivi) {
    const std::int64_t n = riceviSubito(m, buffer.first(posto));
    if (n < 0 && datagrammaTagliato(ultimoErrore())) {
        arrivi[0] = {posto, 0};
        return 1;
    }
    if (n >= 0) arrivi[0] = {static_cast<std::size_t>(n), 0};
    return n < 0 ? -1 : 1;
}

// No batched or segmented send here: the caller goes on one datagram at a time.
protocollo::Presa inviaLotto(maniglia, std::span<const std::uint8_t>, std::size_t,
                             protocollo::Modo) {
    return {0, protocollo::Intoppo::Rifiutato, 0};
}

// Windows 10 1703 and later answer SIO_TCP_INFO; older systems, and wine, fail the call,
// and the callers then count what they handed over. What was sent and is no longer in
// flight has been acknowledged; should a retransmission be in BytesOut twice, the callers'
// bound (never more than was handed over) still holds.
std::optional<statoInvio> leggiInvio(maniglia m) {
    DWORD versione = 0;
    TCP_INFO_v0 info{};
    DWORD restituiti = 0;
    if (::WSAIoctl(m, SIO_TCP_INFO, &versione, sizeof versione, &info, sizeof info, &restituiti,
                   nullptr, nullptr) != 0 ||
        restituiti < sizeof info) {
        return std::nullopt;
    }
    const auto fuori = static_cast<std::int64_t>(info.BytesOut);
    const auto inVolo = static_cast<std::int64_t>(info.BytesInFlight);
    return statoInvio{std::max<std::int64_t>(fuori - inVolo, 0), inVolo};
}

}  // namespace sistema

avvioRete::avvioRete() {
    WSADATA dati;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &dati);
    if (rc != 0) throw std::system_error(rc, std::system_category(), "socket library");
    ::timeBeginPeriod(1);
}
avvioRete::~avvioRete() {
    ::timeEndPeriod(1);
    ::WSACleanup();
}

}  // namespace zorarezo::rete
