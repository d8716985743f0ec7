/*
 * Opens TCP and UDP sockets to a "host:port" text and moves bytes through them under time limits.
 * Connecting splits the address, checks the port, resolves the host and then connects, with one
 * deadline handed from step to step. Stream sockets end up blocking with a short timeout, so the
 * read and write loops wake regularly to compare the clock with their limit. Datagram reads wait
 * in poll instead. Failures come back as text in the result, and an empty text means success.
 */
#include "rete.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorarezo::rete {
namespace {

using namespace std::chrono;

// A copy of one resolver entry, with room for an IPv4 or an IPv6 address, so that the resolver's
// own list can be freed at once.
struct indirizzoRisolto {
    sockaddr_storage dati{};
    socklen_t lunghezza = 0;
    int famiglia = 0;
};

// An empty errore means the lookup succeeded; callers still check that indirizzi holds something
// before using it.
struct risoluzione {
    std::vector<indirizzoRisolto> indirizzi;
    std::string errore;
};

risoluzione chiediAlResolver(const ospitePorta& op, int tipo) {
    // Both address families are asked for, and one socket type, so that an address is not listed
    // once for each type. AI_NUMERICSERV keeps the port from being looked up as a service name.
    addrinfo suggerimenti{};
    suggerimenti.ai_family = AF_UNSPEC;
    suggerimenti.ai_socktype = tipo;
    suggerimenti.ai_flags = AI_NUMERICSERV;
    addrinfo* lista = nullptr;
    // An empty host is passed as null, which without AI_PASSIVE means the loopback address:
    // ":8080" dials this machine.
    const int rc = ::getaddrinfo(op.ospite.empty() ? nullptr : op.ospite.c_str(), op.porta.c_str(),
                                 &suggerimenti, &lista);
    risoluzione r;
    if (rc != 0) {
        r.errore = "lookup " + op.ospite + ": " + ::gai_strerror(rc);
        return r;
    }
    for (addrinfo* a = lista; a != nullptr; a = a->ai_next) {
        indirizzoRisolto i;
        std::memcpy(&i.dati, a->ai_addr, a->ai_addrlen);
        i.lunghezza = static_cast<socklen_t>(a->ai_addrlen);
        i.famiglia = a->ai_family;
        r.indirizzi.push_back(i);
    }
    ::freeaddrinfo(lista);
    return r;
}

// The system resolver has no deadline of its own, so it runs on a thread of its own that
// is left behind, not waited for, when the deadline comes first.
risoluzione risolvi(const ospitePorta& op, int tipo, orologio::time_point scadenza) {
    struct stato {
        std::mutex m;
        std::condition_variable cv;
        std::optional<risoluzione> esito;
    };
    // Shared by the caller and the lookup thread, because either may finish last: after a timeout
    // the thread still writes its result here, and the last owner frees it. For the same reason
    // the thread takes op by copy, not by reference.
    auto condiviso = std::make_shared<stato>();
    try {
        std::thread([condiviso, op, tipo] {
            auto r = chiediAlResolver(op, tipo);
            std::lock_guard blocco(condiviso->m);
            condiviso->esito = std::move(r);
            condiviso->cv.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return chiediAlResolver(op, tipo);
    }
    std::unique_lock blocco(condiviso->m);
    // The predicate covers both a result that was stored before the wait began and a wakeup
    // without one. False means that the deadline passed with no result.
    if (!condiviso->cv.wait_until(blocco, scadenza, [&] { return condiviso->esito.has_value(); })) {
        return {{}, "lookup " + op.ospite + ": i/o timeout"};
    }
    return std::move(*condiviso->esito);
}

// The time left as a poll timeout. Whole milliseconds are cut off, so one is added to keep poll
// from waking just short of the deadline: 1.7 ms left gives 2. Less than 1 ms left gives 0. The
// cap of 60,000 keeps a distant deadline within an int; callers loop and ask again.
int millisecondiRimasti(orologio::time_point scadenza) {
    const auto resto = duration_cast<milliseconds>(scadenza - orologio::now());
    if (resto.count() <= 0) return 0;
    return static_cast<int>(std::min<milliseconds::rep>(resto.count() + 1, 60'000));
}

// Only decimal numbers up to 65535: the resolver would otherwise take service names, and
// some resolvers wrap larger numbers into a real port.
bool portaValida(std::string_view porta) {
    // The length check comes first so that stoi below sees at most 99999 and cannot overflow. An
    // empty port is refused here, as dividi lets "host:" through.
    if (porta.empty() || porta.size() > 5) return false;
    for (char c : porta) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(std::string(porta)) <= 65535;
}

std::string erroreSistema(int codice) {
    return std::strerror(codice);
}

// Blocking calls wake up this often to look at their limit; short enough for the limits
// to hold to a fraction of a second, long enough to cost nothing while data flows.
constexpr auto sveglia = milliseconds(200);

// Puts the wake-up interval on both directions of a blocking socket. Only tv_usec is filled, which
// holds for an interval below one second: 200 ms is 200,000 microseconds.
void attesaMassima(const presa& s) {
    timeval tv{};
    tv.tv_usec = static_cast<suseconds_t>(duration_cast<microseconds>(sveglia).count());
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// True when the call should be tried again: interrupted, or woken before the limit.
bool riprova(int codice, orologio::time_point limite) {
    if (codice == EINTR) return true;
    // With a limit 250 ms away on a silent socket, the wake-up at 200 ms tries again and the one
    // at 400 ms gives up, so a limit can be overrun by up to one interval.
    return (codice == EAGAIN || codice == EWOULDBLOCK) && orologio::now() < limite;
}

// A would-block code gets here from the stream calls only once riprova has found the limit passed,
// so it is reported as a timeout and not with the system's text.
std::string erroreIO(const char* operazione, int codice) {
    if (codice == EAGAIN || codice == EWOULDBLOCK) return std::string(operazione) + ": i/o timeout";
    return std::string(operazione) + ": " + erroreSistema(codice);
}

// A non-blocking connect watched with poll, so the deadline holds.
connessione connettiUno(const indirizzoRisolto& a, orologio::time_point scadenza) {
    presa s(::socket(a.famiglia, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valida()) return {{}, "socket: " + erroreSistema(errno)};
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.dati), a.lunghezza) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; other codes are immediate
        // failures. A connect that succeeds at once skips the wait altogether.
        if (errno != EINPROGRESS) return {{}, "connect: " + erroreSistema(errno)};
        for (;;) {
            const int attesa = millisecondiRimasti(scadenza);
            if (attesa == 0) return {{}, "connect: i/o timeout"};
            pollfd p{s.fd(), POLLOUT, 0};
            const int rc = ::poll(&p, 1, attesa);
            // A signal only restarts the wait. The time left is worked out anew on each turn, so
            // interruptions do not extend the deadline.
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return {{}, "connect: " + erroreSistema(errno)};
            if (rc > 0) break;
        }
        // poll reports the socket writable when the connect failed as well, so the outcome has to
        // be read from SO_ERROR.
        int codice = 0;
        socklen_t l = sizeof codice;
        ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &codice, &l);
        if (codice != 0) return {{}, "connect: " + erroreSistema(codice)};
    }
    // Back to blocking, because the read and write loops rely on recv and send to sleep. On a
    // non-blocking socket they would spin on EAGAIN until their limit.
    const int flag = ::fcntl(s.fd(), F_GETFL);
    ::fcntl(s.fd(), F_SETFL, flag & ~O_NONBLOCK);
    attesaMassima(s);
    return {std::move(s), {}};
}

}  // namespace

// Closes the descriptor held so far, then takes over the other one and leaves -1 behind, so that
// one object owns it. Without the self-assignment check, a socket moved onto itself would be
// closed.
presa& presa::operator=(presa&& altra) noexcept {
    if (this != &altra) {
        chiudi();
        fd_ = altra.fd_;
        altra.fd_ = -1;
    }
    return *this;
}

// May be called repeatedly: the -1 set after closing keeps a second call from closing a number the
// system may have given to another file meanwhile.
void presa::chiudi() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Turns off Nagle's algorithm, so that a small write leaves at once instead of waiting for earlier
// data to be acknowledged.
void senzaRitardo(const presa& p) {
    const int uno = 1;
    ::setsockopt(p.fd(), IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
}

// Returns as soon as some bytes are there, perhaps fewer than the buffer holds. The limit is
// looked at only when recv brings nothing. The buffer must not be empty: recv would return 0,
// which is taken for the end of the stream.
esitoIO leggiQualcosa(const presa& p, std::span<std::uint8_t> buffer, orologio::time_point limite) {
    for (;;) {
        const ssize_t n = ::recv(p.fd(), buffer.data(), buffer.size(), 0);
        if (n > 0) return {n, false, {}};
        if (n == 0) return {0, true, {}};
        // errno is saved before anything else is called, since a later call may overwrite it.
        const int codice = errno;
        if (!riprova(codice, limite)) return {0, false, erroreIO("read", codice)};
    }
}

// Repeats leggiQualcosa on the unfilled rest: 100 bytes wanted and 60 received leave a second read
// of 40. On an early end or an error, byte still tells how much had arrived.
esitoIO leggiEsatti(const presa& p, std::span<std::uint8_t> buffer, orologio::time_point limite) {
    esitoIO totale;
    while (static_cast<std::size_t>(totale.byte) < buffer.size()) {
        const auto e =
            leggiQualcosa(p, buffer.subspan(static_cast<std::size_t>(totale.byte)), limite);
        totale.byte += e.byte;
        if (e.fine) return {totale.byte, true, "read: unexpected end of the stream"};
        if (!e.errore.empty()) return {totale.byte, false, e.errore};
    }
    return totale;
}

esitoIO scriviTutto(const presa& p, std::span<const std::uint8_t> buffer,
                    orologio::time_point limite) {
    esitoIO totale;
    while (static_cast<std::size_t>(totale.byte) < buffer.size()) {
        const auto resto = buffer.subspan(static_cast<std::size_t>(totale.byte));
        // send may take only part of the data, and the loop goes on with the rest. MSG_NOSIGNAL
        // turns a write to a closed connection into an error code instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(p.fd(), resto.data(), resto.size(), MSG_NOSIGNAL);
        if (n > 0) {
            totale.byte += n;
            continue;
        }
        const int codice = errno;
        if (!riprova(codice, limite)) {
            totale.errore = erroreIO("write", codice);
            return totale;
        }
    }
    return totale;
}

// Unlike connettiTCP this uses only the first resolved address: a UDP connect sends nothing, so it
// cannot show whether the other side answers.
connessione connettiUDP(std::string_view indirizzo, orologio::time_point scadenza) {
    const auto op = dividi(indirizzo);
    if (!op) return {{}, "address " + std::string(indirizzo) + ": missing port in address"};
    if (!portaValida(op->porta)) {
        return {{}, "dial udp " + std::string(indirizzo) + ": invalid port"};
    }
    auto r = risolvi(*op, SOCK_DGRAM, scadenza);
    if (!r.errore.empty()) return {{}, "dial udp " + std::string(indirizzo) + ": " + r.errore};
    if (r.indirizzi.empty()) return {{}, "dial udp " + std::string(indirizzo) + ": no address"};
    const auto& a = r.indirizzi.front();
    presa s(::socket(a.famiglia, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valida()) return {{}, "socket: " + erroreSistema(errno)};
    // Room for a few tens of milliseconds of a gigabit stream, so that a moment in which
    // the reader is not scheduled is not counted as loss on the line. The system may give
    // less; that is all right.
    const int spazio = 4 << 20;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &spazio, sizeof spazio);
    // Fixes the peer, so that send and recv need no address and the kernel drops datagrams from
    // other senders.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.dati), a.lunghezza) != 0) {
        return {{}, "dial udp " + std::string(indirizzo) + ": " + erroreSistema(errno)};
    }
    return {std::move(s), {}};
}

// One call sends one datagram whole, so there is no rest to continue with; only an interrupted
// call is repeated.
esitoIO scriviDatagramma(const presa& p, std::span<const std::uint8_t> datagramma) {
    for (;;) {
        const ssize_t n = ::send(p.fd(), datagramma.data(), datagramma.size(), MSG_NOSIGNAL);
        if (n >= 0) return {n, false, {}};
        if (errno != EINTR) return {0, false, erroreIO("write", errno)};
    }
}

esitoIO leggiDatagramma(const presa& p, std::span<std::uint8_t> buffer,
                        orologio::time_point scadenza) {
    for (;;) {
        // A deadline that has passed fails the read even with datagrams queued, so a
        // flood of strangers' packets cannot hold a reader past it.
        if (orologio::now() >= scadenza) return {0, false, "read: i/o timeout"};
        pollfd attesa{p.fd(), POLLIN, 0};
        const int rc = ::poll(&attesa, 1, millisecondiRimasti(scadenza));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return {0, false, erroreIO("read", errno)};
        if (rc == 0) continue;  // poll rounds to whole milliseconds; the check above ends it
        // poll may announce a datagram that is then discarded, for a bad checksum for instance.
        // MSG_DONTWAIT makes that an EAGAIN and another turn of the loop, where a blocking recv
        // could sleep past the deadline.
        const ssize_t n = ::recv(p.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        // A length of 0 is an empty datagram and a success, not an end as on a stream.
        if (n >= 0) return {n, false, {}};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {0, false, erroreIO("read", errno)};
    }
}

// Splits at the colon before the port without judging either part. "[::1]:8080" gives "::1" and
// "8080"; with no bracket in front, the last colon counts.
std::optional<ospitePorta> dividi(std::string_view indirizzo) {
    if (!indirizzo.empty() && indirizzo.front() == '[') {
        const auto chiusa = indirizzo.find(']');
        // The bounds test has to come before the character test, or "[::1]" would be read past its
        // end.
        if (chiusa == std::string_view::npos || chiusa + 1 >= indirizzo.size() ||
            indirizzo[chiusa + 1] != ':') {
            return std::nullopt;
        }
        return ospitePorta{std::string(indirizzo.substr(1, chiusa - 1)),
                           std::string(indirizzo.substr(chiusa + 2))};
    }
    const auto duepunti = indirizzo.rfind(':');
    if (duepunti == std::string_view::npos) return std::nullopt;
    return ospitePorta{std::string(indirizzo.substr(0, duepunti)),
                       std::string(indirizzo.substr(duepunti + 1))};
}

// The reverse of dividi: a host with a colon in it gets brackets, so "::1" and 80 give "[::1]:80".
// The host must come without brackets of its own.
std::string unisci(std::string_view ospite, std::int64_t porta) {
    std::string h(ospite);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(porta);
}

connessione connettiTCP(std::string_view indirizzo, orologio::time_point scadenza) {
    const auto op = dividi(indirizzo);
    if (!op) return {{}, "address " + std::string(indirizzo) + ": missing port in address"};
    if (!portaValida(op->porta)) {
        return {{}, "dial tcp " + std::string(indirizzo) + ": invalid port"};
    }
    auto r = risolvi(*op, SOCK_STREAM, scadenza);
    if (!r.errore.empty()) return {{}, "dial tcp " + std::string(indirizzo) + ": " + r.errore};
    if (r.indirizzi.empty()) return {{}, "dial tcp " + std::string(indirizzo) + ": no address"};
    // Addresses are tried in the resolver's order until one connects, all under the same deadline.
    // If none does, the caller sees the error of the last one tried.
    connessione ultima;
    for (const auto& a : r.indirizzi) {
        ultima = connettiUno(a, scadenza);
        if (ultima.sock.valida()) return ultima;
    }
    ultima.errore = "dial tcp " + std::string(indirizzo) + ": " + ultima.errore;
    return ultima;
}

}  // namespace zorarezo::rete
