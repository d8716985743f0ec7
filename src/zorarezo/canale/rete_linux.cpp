#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>  // the kernel's tcp_info: the C library's lacks tcpi_bytes_acked
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "protocollo/messaggi_udp.hpp"
#include "protocollo/scarto.hpp"
#include "zorarezo/canale/rete_sistema.hpp"

namespace zorarezo::rete {

using namespace std::chrono;

namespace sistema {

int ultimoErrore() {
    return errno;
}
bool interrotta(int codice) {
    return codice == EINTR;
}
bool attesaFinita(int codice) {
    return codice == EAGAIN || codice == EWOULDBLOCK;
}
bool connessioneInCorso(int codice) {
    return codice == EINPROGRESS;
}
bool datagrammaPerso(int) {
    return false;
}
bool datagrammaTagliato(int) {
    return false;
}

std::string descrivi(int codice) {
    return std::strerror(codice);
}

maniglia apri(int famiglia, int tipo, bool nonBloccante) {
    return ::socket(famiglia, tipo | SOCK_CLOEXEC | (nonBloccante ? SOCK_NONBLOCK : 0), 0);
}

void rendiBloccante(maniglia m) {
    const int flag = ::fcntl(m, F_GETFL);
    ::fcntl(m, F_SETFL, flag & ~O_NONBLOCK);
}

void chiudi(maniglia m) {
    ::close(m);
}

void sveglie(maniglia m, milliseconds ogni) {
    timeval tv{};
    tv.tv_usec = static_cast<suseconds_t>(duration_cast<microseconds>(ogni).count());
    ::setsockopt(m, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void preparaUDP(maniglia) {}

int attendi(maniglia m, bool scrittura, int ms) {
    pollfd p{m, static_cast<short>(scrittura ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, ms);
}

std::int64_t ricevi(maniglia m, std::span<std::uint8_t> b) {
    return ::recv(m, b.data(), b.size(), 0);
}

// On a TCP socket MSG_TRUNC drops what is queued, up to the length, without copying it
// and tells how much that was; no byte is written, so no buffer is needed. The length is a
// download read's, 1 MiB: after the deadline only the read in progress may still count,
// and the kernel may have queued far more by the time it wakes. A wake-up brings less than
// that at any rate this path reaches, so nothing is left behind. Should the kernel refuse
// the flag, the bytes are read into the buffer as anywhere else.
constexpr std::size_t ScartoPerLettura = 1 << 20;

std::int64_t scarta(maniglia m, std::span<std::uint8_t> riserva) {
    const auto n =
        protocollo::ScartoConBuffer
            ? ::recv(m, riserva.data(), std::min(riserva.size(), ScartoPerLettura), MSG_TRUNC)
            : ::recv(m, nullptr, ScartoPerLettura, MSG_TRUNC);
    if (n < 0 && (errno == EINVAL || errno == EOPNOTSUPP || errno == EFAULT)) {
        return ricevi(m, riserva);
    }
    return n;
}

std::int64_t riceviSubito(maniglia m, std::span<std::uint8_t> b) {
    return ::recv(m, b.data(), b.size(), MSG_DONTWAIT);
}

std::int64_t invia(maniglia m, std::span<const std::uint8_t> b) {
    return ::send(m, b.data(), b.size(), MSG_NOSIGNAL);
}

protocollo::Intoppo intoppo(int codice) {
    if (codice == EINTR) return protocollo::Intoppo::Interrotto;
    if (codice == EAGAIN || codice == EWOULDBLOCK || codice == ENOBUFS) {
        return protocollo::Intoppo::Pieno;
    }
    return protocollo::Intoppo::Guasto;
}

// One call for the whole group, in the way asked for.
protocollo::Presa inviaLotto(maniglia m, std::span<const std::uint8_t> dati, std::size_t lunghezza,
                             protocollo::Modo modo) {
    protocollo::MessaggiUDP messaggi;
    messaggi.Prepara(dati, lunghezza, modo);
    const int n = ::sendmmsg(m, messaggi.Messaggi.data(), messaggi.Quanti, MSG_NOSIGNAL);
    return messaggi.Esito(n, errno);
}

void marcaArrivi(maniglia m) {
    const int uno = 1;
    ::setsockopt(m, SOL_SOCKET, SO_TIMESTAMPNS, &uno, sizeof uno);
}

// MSG_TRUNC makes each length the datagram's own, even when its slot cut it.
std::int64_t riceviLotto(maniglia m, std::span<std::uint8_t> buffer, std::size_t posto,
                         std::span<arrivo> arrivi) {
    constexpr std::size_t massimo = protocollo::LottoMassimo;
    const std::size_t quanti = std::min({arrivi.size(), buffer.size() / posto, massimo});
    std::array<iovec, massimo> pezzi{};
    std::array<mmsghdr, massimo> messaggi{};
    // Room for the one control message asked for: the arrival time.
    std::array<std::array<char, CMSG_SPACE(sizeof(timespec))>, massimo> controlli{};
    for (std::size_t i = 0; i < quanti; ++i) {
        pezzi[i] = {buffer.data() + i * posto, posto};
        auto& h = messaggi[i].msg_hdr;
        h.msg_iov = &pezzi[i];
        h.msg_iovlen = 1;
        h.msg_control = controlli[i].data();
        h.msg_controllen = controlli[i].size();
    }
    const int n = ::recvmmsg(m, messaggi.data(), static_cast<unsigned>(quanti),
                             MSG_DONTWAIT | MSG_TRUNC, nullptr);
    for (int i = 0; i < n; ++i) {
        auto& h = messaggi[static_cast<std::size_t>(i)].msg_hdr;
        arrivo a{messaggi[static_cast<std::size_t>(i)].msg_len, 0};
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t{};
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                a.istanteNs = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
            }
        }
        arrivi[static_cast<std::size_t>(i)] = a;
    }
    return n;
}

std::optional<statoInvio> leggiInvio(maniglia m) {
    tcp_info info{};
    socklen_t l = sizeof info;
    int coda = 0;
    // A kernel older than the field (4.1) returns a shorter structure.
    if (::getsockopt(m, IPPROTO_TCP, TCP_INFO, &info, &l) != 0 ||
        l < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
        ::ioctl(m, SIOCOUTQ, &coda) != 0) {
        return std::nullopt;
    }
    return statoInvio{static_cast<std::int64_t>(info.tcpi_bytes_acked), coda};
}

}  // namespace sistema

avvioRete::avvioRete() = default;
avvioRete::~avvioRete() = default;

}  // namespace zorarezo::rete
