/*
 * Opens, fills, drains and closes the loopback sockets that the tests use as their end of the raw
 * channel. A descrittore owns each socket, so an early return or a failed assertion still closes
 * it. TCP callers connect first, which also sets the read timeout that the two reading functions
 * rely on to stop waiting. UDP sockets carry no such timeout: each receive polls for its own
 * limit.
 */
#include "rete.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace prova {
namespace {

// A colon marks the text as IPv6. The length goes out through `lunghezza` because the storage is
// larger than either address, and the socket calls need the size of the one in use.
sockaddr_storage indirizzo(const std::string& ip, int porta, socklen_t& lunghezza) {
    sockaddr_storage a{};
    if (ip.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(porta));
        ::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
        lunghezza = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(porta));
        ::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
        lunghezza = sizeof(sockaddr_in);
    }
    return a;
}

// Splits the wait into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A wait of zero
// would mean no timeout at all.
void scadenzaLettura(int fd, std::chrono::milliseconds attesa) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(attesa.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((attesa.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

// The descriptor held so far is closed before the new one is taken, and `d` is left with -1 so
// that only one owner closes it.
descrittore& descrittore::operator=(descrittore&& d) noexcept {
    if (this != &d) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(d.fd_, -1);
    }
    return *this;
}

descrittore::~descrittore() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

descrittore connettiTCP(int porta, std::chrono::milliseconds attesa, const std::string& da,
                        const std::string& verso) {
    socklen_t lunghezza = 0;
    const auto remoto = indirizzo(verso, porta, lunghezza);
    descrittore s(::socket(remoto.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (remoto.ss_family == AF_INET) {
        socklen_t l = 0;
        const auto locale = indirizzo(da, 0, l);
        ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&locale), l);
    }
    // On failure the socket is closed as `s` goes out of scope, and the caller gets a descrittore
    // whose valido() is false.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&remoto), lunghezza) != 0) {
        return descrittore();
    }
    scadenzaLettura(s.fd(), attesa);
    return s;
}

bool inviaTutto(const descrittore& s, std::span<const std::uint8_t> dati) {
    while (!dati.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole test process.
        const ssize_t n = ::send(s.fd(), dati.data(), dati.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        dati = dati.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

letti leggiFinoAllaFine(const descrittore& s, std::size_t tieni) {
    letti r;
    std::vector<std::uint8_t> pezzo(1 << 20);
    for (;;) {
        const ssize_t n = ::recv(s.fd(), pezzo.data(), pezzo.size(), 0);
        if (n == 0) {
            r.fine = fineLettura::chiusura;
            return r;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            r.fine = (errno == EAGAIN || errno == EWOULDBLOCK) ? fineLettura::scadenza
                                                               : fineLettura::errore;
            return r;
        }
        const auto k = static_cast<std::size_t>(n);
        r.quanti += k;
        r.nonZero += static_cast<std::uint64_t>(
            std::count_if(pezzo.begin(), pezzo.begin() + n, [](std::uint8_t b) { return b != 0; }));
        // Room left under `tieni`; the min keeps the unsigned subtraction from wrapping. With
        // tieni 10 and 8 bytes kept, 5 new ones add 2 here but 5 to `quanti`.
        const std::size_t spazio = tieni - std::min(tieni, r.inizio.size());
        r.inizio.insert(r.inizio.end(), pezzo.begin(), pezzo.begin() + std::min(k, spazio));
    }
}

std::optional<std::vector<std::uint8_t>> leggiEsatti(const descrittore& s, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::size_t presi = 0;
    while (presi < n) {
        const ssize_t k = ::recv(s.fd(), b.data() + presi, n - presi, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        // A close, a timeout or an error before the n-th byte all end here, and the bytes already
        // taken are dropped.
        if (k <= 0) {
            return std::nullopt;
        }
        presi += static_cast<std::size_t>(k);
    }
    return b;
}

descrittore apriUDP(const std::string& da) {
    socklen_t l = 0;
    const auto locale = indirizzo(da, 0, l);
    descrittore s(::socket(locale.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Room for a whole second of a paced download, so a test descheduled for a moment
    // does not see the server lose what the kernel dropped.
    const int spazio = 4 << 20;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &spazio, sizeof spazio);
    ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&locale), l);
    return s;
}

void inviaUDP(const descrittore& s, int porta, std::span<const std::uint8_t> dati) {
    sockaddr_storage locale{};
    socklen_t l = sizeof locale;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&locale), &l);
    // The destination follows the family the socket was bound to, so callers give only a port.
    const std::string verso = locale.ss_family == AF_INET6 ? "::1" : "127.0.0.1";
    const auto remoto = indirizzo(verso, porta, l);
    ::sendto(s.fd(), dati.data(), dati.size(), 0, reinterpret_cast<const sockaddr*>(&remoto), l);
}

std::optional<std::vector<std::uint8_t>> riceviUDP(const descrittore& s,
                                                   std::chrono::milliseconds attesa) {
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(attesa.count())) <= 0) {
        return std::nullopt;
    }
    // Larger than any UDP payload, so a datagram is never cut. An empty datagram gives an empty
    // vector, not nullopt.
    std::vector<std::uint8_t> b(65536);
    const ssize_t n = ::recv(s.fd(), b.data(), b.size(), 0);
    if (n < 0) {
        return std::nullopt;
    }
    b.resize(static_cast<std::size_t>(n));
    return b;
}

}  // namespace prova
