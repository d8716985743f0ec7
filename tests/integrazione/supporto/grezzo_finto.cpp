/*
 * Provides loopback servers for tests: a TCP service that runs a supplied behaviour for each
 * connection, a UDP service whose behaviour queues timed replies, and a small HTTP responder that
 * announces the raw port. Each TCP connection gets its own thread and a flussoFinto, which does
 * the socket work for the behaviour and writes what happened into a record; the UDP and HTTP
 * services do everything on one thread. Tests read copies of those records under the service's
 * mutex while the threads still run. Waits are cut into short slices so that a stop flag is
 * noticed, and stopping sets the flag first, joins the threads and only then closes the listening
 * or datagram socket.
 */
#include "grezzo_finto.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace prova {
namespace {

// How often a blocked call looks at the stop flag.
constexpr auto sveglia = 20ms;

// Turns a deadline into a poll timeout. The cast drops the fraction, so one is added back to keep
// poll from waking early: 7.4 ms left gives 8. A far deadline is capped at the slice, so 500 ms
// left gives 20 and the caller loops.
int millisecondi(orologio::time_point fino) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(fino - orologio::now());
    // Less than a whole millisecond left also counts as 0 here, so poll then only checks and does
    // not wait.
    if (resto.count() <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(resto.count() + 1, sveglia.count()));
}

// The existing flags are read first so that adding O_NONBLOCK does not clear them.
void nonBloccante(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in loopback(std::uint16_t porta, const std::string& ospite = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    if (::inet_pton(AF_INET, ospite.c_str(), &a.sin_addr) != 1) {
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return a;
}

// Binds a socket of the given type on a loopback address (127.0.0.1 unless told); -1 when
// the port is taken.
int lega(int tipo, std::uint16_t porta, std::uint16_t& scelta,
         const std::string& ospite = "127.0.0.1") {
    const int fd = ::socket(AF_INET, tipo | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (tipo == SOCK_STREAM) {
        // Lets a listener take a fixed port again while connections of an earlier one still linger
        // in TIME_WAIT.
        const int uno = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    }
    auto a = loopback(porta, ospite);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (tipo == SOCK_STREAM && ::listen(fd, 64) != 0)) {
        ::close(fd);
        return -1;
    }
    // Reads the address back because with porta 0 only the kernel knows the number it picked.
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    scelta = ntohs(a.sin_port);
    // A poll that reported a connection or datagram can be out of date by the time of the call;
    // without this flag accept or recvfrom could then block past the stop flag.
    nonBloccante(fd);
    return fd;
}

std::string suLoopback(std::uint16_t porta) {
    return "127.0.0.1:" + std::to_string(porta);
}

}  // namespace

// Parses the stored bytes afresh on each call and takes no lock, so code that works on a live
// record must hold the service's mutex.
std::optional<protocollo::IntestazioneLetta> connessioneRegistrata::letta() const {
    return protocollo::LeggiIntestazione(intestazione);
}

// ---- flussoFinto ----

flussoFinto::flussoFinto(int fd, std::atomic<bool>& fermo, std::mutex& m, std::vector<int>& prese,
                         connessioneRegistrata& r, orologio::time_point accettata)
    : fd_(fd), fermo_(fermo), m_(m), prese_(prese), r_(r), accettata_(accettata) {}

// Takes m_, so it must not be called with that mutex already held. A header that cannot be parsed
// counts as a duration of zero.
std::chrono::milliseconds flussoFinto::durata() const {
    std::lock_guard blocco(m_);
    const auto l = r_.letta();
    return l ? l->durata : 0ms;
}

protocollo::Direzione flussoFinto::direzione() const {
    std::lock_guard blocco(m_);
    const auto l = r_.letta();
    return l ? l->direzione : protocollo::Giu;
}

std::int64_t flussoFinto::ricevuti() const {
    std::lock_guard blocco(m_);
    return r_.ricevuti;
}

// Returns true for any event poll reports, errors and hang-ups included, so that the send or recv
// that follows finds out the cause. Returns false on stop, on a poll failure or once the deadline
// has passed, even if data is waiting.
bool flussoFinto::attendiPronto(short eventi, orologio::time_point fino) {
    while (!fermo_.load()) {
        if (orologio::now() >= fino) return false;
        pollfd p{fd_, eventi, 0};
        const int rc = ::poll(&p, 1, millisecondi(fino));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

// Returns the bytes the kernel accepted, which can be more than the client has read. It ends early
// on a stop or a send error, so the result may be below n.
std::int64_t flussoFinto::invia(std::int64_t n) {
    std::vector<std::uint8_t> blocco(64 * 1024, 0xA5);
    std::int64_t inviati = 0;
    while (inviati < n && fd_ >= 0) {
        if (!attendiPronto(POLLOUT, orologio::time_point::max())) break;
        const auto quanti = static_cast<std::size_t>(
            std::min<std::int64_t>(n - inviati, static_cast<std::int64_t>(blocco.size())));
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t k = ::send(fd_, blocco.data(), quanti, MSG_NOSIGNAL);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (k <= 0) break;
        inviati += k;
        // Locked only for the counter, after the send, so that a test can read the records while
        // this thread waits for the socket.
        std::lock_guard b(m_);
        r_.inviati += k;
    }
    return inviati;
}

std::int64_t flussoFinto::inviaSempre() {
    return invia(std::numeric_limits<std::int64_t>::max());
}

// Reads until massimo bytes have arrived, the deadline passes, the service stops or the connection
// ends. It does not return early on a pause in the data, so with an unlimited massimo it lasts
// until the deadline.
std::int64_t flussoFinto::leggi(std::int64_t massimo, orologio::time_point fino) {
    std::vector<std::uint8_t> b(256 * 1024);
    static const std::vector<std::uint8_t> zeri(256 * 1024, 0);
    std::int64_t letti = 0;
    while (letti < massimo && fd_ >= 0) {
        if (!attendiPronto(POLLIN, fino)) break;
        const auto quanti = static_cast<std::size_t>(
            std::min<std::int64_t>(massimo - letti, static_cast<std::int64_t>(b.size())));
        const ssize_t k = ::recv(fd_, b.data(), quanti, 0);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // memcmp against zeros keeps the check cheap enough not to slow the reader down.
        const bool zero =
            k <= 0 || std::memcmp(b.data(), zeri.data(), static_cast<std::size_t>(k)) == 0;
        std::lock_guard blocco(m_);
        // Zero bytes means the client closed its sending side in order; a receive error ends the
        // loop too but leaves this flag alone.
        if (k == 0) r_.chiusaDalClient = true;
        if (k <= 0) break;
        letti += k;
        r_.ricevuti += k;
        // Once a nonzero byte has been seen the flag stays false for the rest of the connection.
        r_.payloadTuttoZero = r_.payloadTuttoZero && zero;
    }
    return letti;
}

// Reads up to the announced duration, counted from the accept, then in rounds of quiete until one
// brings nothing or the client closes. With a quiete of 200 ms, a byte 50 ms into a round keeps
// that round going to its end and causes another.
std::int64_t flussoFinto::leggiFinoAllaFine(std::chrono::milliseconds quiete) {
    std::int64_t letti = leggi(std::numeric_limits<std::int64_t>::max(), accettata_ + durata());
    for (;;) {
        const auto n = leggi(std::numeric_limits<std::int64_t>::max(), orologio::now() + quiete);
        letti += n;
        if (n == 0) return letti;
        std::lock_guard blocco(m_);
        if (r_.chiusaDalClient) return letti;
    }
}

// Takes at most pezzo bytes and then pauses for attesa, which caps the pace: 16 KiB with 20 ms is
// at most 50 reads a second, or 800 KiB/s.
std::int64_t flussoFinto::leggiLentamente(std::size_t pezzo, std::chrono::milliseconds attesa,
                                          std::chrono::milliseconds quiete) {
    std::int64_t letti = 0;
    auto ultimo = orologio::now();
    while (!fermato()) {
        const auto n = leggi(static_cast<std::int64_t>(pezzo), orologio::now() + attesa);
        letti += n;
        {
            std::lock_guard blocco(m_);
            if (r_.chiusaDalClient) break;
        }
        const auto adesso = orologio::now();
        if (n > 0) ultimo = adesso;
        // Silence alone does not end the reading before the announced duration is over, because a
        // client may legitimately pause in the middle of its run.
        if (adesso >= accettata_ + durata() && adesso - ultimo >= quiete) break;
        pausa(attesa);
    }
    return letti;
}

void flussoFinto::stallo() {
    while (!fermato()) std::this_thread::sleep_for(sveglia);
}

// Sleeps in slices so that a stop cuts the pause short. A remainder that has just gone negative
// makes sleep_for return at once.
void flussoFinto::pausa(std::chrono::milliseconds d) {
    const auto fino = orologio::now() + d;
    while (!fermato() && orologio::now() < fino) {
        std::this_thread::sleep_for(std::min<orologio::duration>(sveglia, fino - orologio::now()));
    }
}

// Sends dati in the sizes listed, with a pause between them. Sizes beyond the data are trimmed,
// and a list that is too short leaves the tail unsent: 16 bytes with {10, 10} go out as 10 and 6,
// while {3, 5} stops after 8 and returns false.
bool flussoFinto::scrivi(std::span<const std::uint8_t> dati, std::vector<std::size_t> pezzi,
                         std::chrono::milliseconds attesa) {
    if (pezzi.empty()) pezzi.push_back(dati.size());
    std::size_t fatto = 0;
    for (std::size_t i = 0; i < pezzi.size() && fatto < dati.size(); ++i) {
        if (i > 0) pausa(attesa);
        auto resto = dati.subspan(fatto, std::min(pezzi[i], dati.size() - fatto));
        // The kernel may take only part of a piece, so the rest is offered again before the next
        // pause.
        while (!resto.empty()) {
            if (fd_ < 0 || !attendiPronto(POLLOUT, orologio::time_point::max())) return false;
            const ssize_t k = ::send(fd_, resto.data(), resto.size(), MSG_NOSIGNAL);
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (k <= 0) return false;
            resto = resto.subspan(static_cast<std::size_t>(k));
            fatto += static_cast<std::size_t>(k);
            std::lock_guard blocco(m_);
            r_.inviati += k;
        }
    }
    return fatto == dati.size();
}

// The pause between pieces is the default of scrivi; an empty list sends the count whole.
bool flussoFinto::inviaConto(std::uint64_t valore, std::vector<std::size_t> pezzi) {
    std::array<std::uint8_t, protocollo::LunghezzaContoChiusura> b{};
    protocollo::ScriviU64(b, 0, valore);
    return scrivi(b, std::move(pezzi));
}

void flussoFinto::reset() {
    if (fd_ < 0) return;
    const linger l{1, 0};  // a close with no lingering sends a reset instead of a FIN
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // The linger option must be set before this close, since it is the close that decides between
    // a reset and a FIN.
    chiudi();
}

// May be called repeatedly: a behaviour can close early, and servi closes again when it returns.
void flussoFinto::chiudi() {
    std::lock_guard blocco(m_);
    if (fd_ < 0) return;
    // The descriptor leaves the list under the same lock that covers the close. Otherwise ferma
    // could shut down a number the system had already given to another socket.
    std::erase(prese_, fd_);
    ::close(fd_);
    fd_ = -1;
}

// ---- servizioTCP ----

servizioTCP::servizioTCP(comportamento c, std::uint16_t porta, std::string ospite)
    : comportamento_(std::move(c)), ospite_(std::move(ospite)) {
    ascolto_ = lega(SOCK_STREAM, porta, porta_, ospite_);
    // Without a listening socket no thread starts, and ferma then has nothing to join.
    if (ascolto_ >= 0) accettatore_ = std::thread([this] { accetta(); });
}

servizioTCP::~servizioTCP() {
    ferma();
}

std::string servizioTCP::indirizzo() const {
    return ospite_ + ":" + std::to_string(porta_);
}

void servizioTCP::accetta() {
    while (!fermo_.load()) {
        pollfd p{ascolto_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(sveglia.count())) <= 0) continue;
        const int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // The record, socket, count and thread are added under one lock; the new thread needs that
        // lock to find its record, so it cannot run ahead of them.
        std::lock_guard blocco(m_);
        // Held by pointer so that the record keeps its address when the registry grows, because
        // the connection's thread keeps a reference to it.
        registro_.push_back(std::make_unique<connessioneRegistrata>());
        prese_.push_back(fd);
        // Counted here and not in the new thread, so that attendiInattivo cannot see zero between
        // the accept and the thread's start.
        ++attivi_;
        const auto indice = registro_.size() - 1;
        fili_.emplace_back([this, fd, indice] { servi(fd, indice); });
    }
}

void servizioTCP::servi(int fd, std::size_t indice) {
    const auto accettata = orologio::now();
    connessioneRegistrata* r;
    {
        std::lock_guard blocco(m_);
        r = registro_[indice].get();
    }
    flussoFinto f(fd, fermo_, m_, prese_, *r, accettata);
    // The header: the reachability probe closes without sending one, and then nothing runs.
    std::array<std::uint8_t, protocollo::LunghezzaIntestazione> h{};
    std::size_t letti = 0;
    // A client that connects and stays silent occupies its thread for at most five seconds.
    const auto limite = accettata + 5s;
    while (letti < h.size() && !fermo_.load() && orologio::now() < limite) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(sveglia.count())) <= 0) continue;
        const ssize_t k = ::recv(fd, h.data() + letti, h.size() - letti, 0);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (k <= 0) break;
        letti += static_cast<std::size_t>(k);
    }
    {
        std::lock_guard blocco(m_);
        // Only the bytes that arrived are kept, which is how flussi later tells a full header from
        // a probe.
        r->intestazione.assign(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(letti));
        // Any short header sets the flag, including one cut off by the time limit or by a stop.
        if (letti < h.size()) r->chiusaDalClient = true;
    }
    // Runs without the lock, since the methods of flussoFinto take it themselves.
    if (letti == h.size()) comportamento_(f);
    // Closes before the count drops, so that when attendiInattivo succeeds the sockets of the
    // counted connections are closed. It must also come before the lock below, which chiudi takes
    // itself.
    f.chiudi();
    std::lock_guard blocco(m_);
    --attivi_;
    cv_.notify_all();
}

// Returns copies, so a caller can examine them while the connections go on changing the originals.
std::vector<connessioneRegistrata> servizioTCP::connessioni() const {
    std::lock_guard blocco(m_);
    std::vector<connessioneRegistrata> v;
    for (const auto& r : registro_) v.push_back(*r);
    return v;
}

std::vector<connessioneRegistrata> servizioTCP::flussi() const {
    auto v = connessioni();
    std::erase_if(
        v, [](const auto& r) { return r.intestazione.size() < protocollo::LunghezzaIntestazione; });
    return v;
}

// Also true at once when no client has connected yet, so a caller should first know that its
// connections were accepted.
bool servizioTCP::attendiInattivo(std::chrono::milliseconds limite) const {
    std::unique_lock blocco(m_);
    return cv_.wait_for(blocco, limite, [this] { return attivi_ == 0; });
}

void servizioTCP::ferma() {
    // Only the first call does the work, so the destructor can follow an explicit ferma.
    if (fermo_.exchange(true)) return;
    // The acceptor goes first: after this join neither the list of sockets nor the list of threads
    // can grow.
    if (accettatore_.joinable()) accettatore_.join();
    {
        // Wakes any behaviour stuck in a call that does not poll.
        std::lock_guard blocco(m_);
        // Shut down and not closed, because each descriptor still belongs to the thread that
        // serves it.
        for (int fd : prese_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, which the threads need in order to close their socket and lower the
    // count.
    for (auto& f : fili_) f.join();
    if (ascolto_ >= 0) ::close(ascolto_);
    ascolto_ = -1;
}

// ---- servizioUDP ----

void risposte::invia(std::vector<std::uint8_t> dati, std::chrono::milliseconds tra) {
    // The reply goes to the sender of the datagram being handled, copied now because ciclo
    // replaces mittente at the next one.
    coda.push_back({orologio::now() + tra, std::move(dati), mittente});
}

servizioUDP::servizioUDP(comportamento c, std::uint16_t porta, std::string ospite)
    : comportamento_(std::move(c)), ospite_(std::move(ospite)) {
    presa_ = lega(SOCK_DGRAM, porta, porta_, ospite_);
    if (presa_ >= 0) filo_ = std::thread([this] { ciclo(); });
}

servizioUDP::~servizioUDP() {
    ferma();
}

std::string servizioUDP::indirizzo() const {
    return ospite_ + ":" + std::to_string(porta_);
}

// The behaviour runs on this thread, so the reply queue needs no lock, but a behaviour that blocks
// holds up both receiving and the replies already due.
void servizioUDP::ciclo() {
    risposte r;
    std::vector<std::uint8_t> b(65536);
    while (!fermo_.load()) {
        // Replies that are due go out before anything else is read.
        const auto adesso = orologio::now();
        // Sorting by due time lets delays reorder replies: one queued with 30 ms and then one with
        // 10 ms leave in the opposite order. Equal times keep the order in which they were queued.
        std::stable_sort(r.coda.begin(), r.coda.end(),
                         [](const auto& x, const auto& y) { return x.quando < y.quando; });
        while (!r.coda.empty() && r.coda.front().quando <= adesso) {
            const auto& d = r.coda.front();
            ::sendto(presa_, d.dati.data(), d.dati.size(), 0,
                     reinterpret_cast<const sockaddr*>(&d.a), sizeof d.a);
            r.coda.erase(r.coda.begin());
        }
        int attesa = static_cast<int>(sveglia.count());
        // Wakes for the next reply if it is due before the usual slice ends.
        if (!r.coda.empty()) attesa = std::min(attesa, millisecondi(r.coda.front().quando));
        pollfd p{presa_, POLLIN, 0};
        if (::poll(&p, 1, attesa) <= 0) continue;
        sockaddr_in da{};
        socklen_t l = sizeof da;
        const ssize_t k =
            ::recvfrom(presa_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&da), &l);
        // An empty datagram gives 0, which is valid: it is recorded and handed on like the others.
        if (k < 0) continue;
        std::vector<std::uint8_t> dati(b.begin(), b.begin() + k);
        {
            // Recorded before the behaviour runs, so a client that has a reply can rely on its
            // datagram being in ricevuti. The lock ends here and does not cover the behaviour.
            std::lock_guard blocco(m_);
            ricevuti_.push_back({dati, orologio::now()});
        }
        r.mittente = da;
        comportamento_(dati, r);
    }
}

std::vector<datagrammaRicevuto> servizioUDP::ricevuti() const {
    std::lock_guard blocco(m_);
    return ricevuti_;
}

// Sends a marker to the service's own port and waits for it to be recorded. The socket hands
// datagrams over in arrival order, so what was queued ahead of the marker has been recorded by
// then. The marker stays in ricevuti and reaches the behaviour too.
bool servizioUDP::recinto(std::chrono::milliseconds limite) {
    static constexpr std::string_view marcatore = "recinto";
    const auto visto = [this] {
        std::lock_guard blocco(m_);
        return std::any_of(ricevuti_.begin(), ricevuti_.end(), [](const datagrammaRicevuto& d) {
            return std::string_view(reinterpret_cast<const char*>(d.dati.data()), d.dati.size()) ==
                   marcatore;
        });
    };
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    const sockaddr* verso = nullptr;
    socklen_t lunghezza = 0;
    if (::inet_pton(AF_INET, ospite_.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(porta_);
        verso = reinterpret_cast<const sockaddr*>(&v4);
        lunghezza = sizeof v4;
    } else if (::inet_pton(AF_INET6, ospite_.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(porta_);
        verso = reinterpret_cast<const sockaddr*>(&v6);
        lunghezza = sizeof v6;
    } else {
        return false;
    }
    const int s = ::socket(verso->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const auto inviati = ::sendto(s, marcatore.data(), marcatore.size(), 0, verso, lunghezza);
    ::close(s);
    if (inviati != static_cast<ssize_t>(marcatore.size())) return false;
    // The record is checked before the clock, so even a limit of zero gets one look.
    for (const auto fine = orologio::now() + limite; !visto();) {
        if (orologio::now() >= fine) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void servizioUDP::ferma() {
    if (fermo_.exchange(true)) return;
    // The thread uses the socket, so it must end before the close; replies not yet due are dropped
    // with its queue.
    if (filo_.joinable()) filo_.join();
    if (presa_ >= 0) ::close(presa_);
    presa_ = -1;
}

portaGrezza apriPortaGrezza(servizioTCP::comportamento tcp, servizioUDP::comportamento udp,
                            const std::string& ospite) {
    // The UDP port with the TCP acceptor's number is almost always free; try a few times.
    for (int tentativo = 0; tentativo < 20; ++tentativo) {
        // Port 0 gives a new number on each attempt. The behaviours are passed as copies because a
        // later attempt may need them again.
        auto t = std::make_unique<servizioTCP>(tcp, 0, ospite);
        if (!t->pronto()) continue;
        auto u = std::make_unique<servizioUDP>(udp, t->porta(), ospite);
        if (u->pronto()) return {std::move(t), std::move(u)};
    }
    // After twenty attempts without a matching pair the result holds no services.
    return {};
}

// ---- servizioInfo ----

servizioInfo::servizioInfo(std::int64_t portaGrezza) : portaGrezza_(portaGrezza) {
    ascolto_ = lega(SOCK_STREAM, 0, porta_);
    if (ascolto_ >= 0) filo_ = std::thread([this] { ciclo(); });
}

servizioInfo::~servizioInfo() {
    ferma();
}

std::string servizioInfo::url() const {
    return "http://" + suLoopback(porta_);
}

// Serves one connection at a time; the next client waits in the listen queue meanwhile.
void servizioInfo::ciclo() {
    while (!fermo_.load()) {
        pollfd p{ascolto_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(sveglia.count())) <= 0) continue;
        const int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::string richiesta;
        // One limit covers both reading the request and sending the answer, so a stuck client
        // holds the loop for about three seconds at most.
        const auto limite = orologio::now() + 3s;
        char b[4096];
        while (richiesta.find("\r\n\r\n") == std::string::npos && !fermo_.load() &&
               orologio::now() < limite) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, static_cast<int>(sveglia.count())) <= 0) continue;
            const ssize_t k = ::recv(fd, b, sizeof b, 0);
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (k <= 0) break;
            richiesta.append(b, static_cast<std::size_t>(k));
        }
        // Without a line end the search gives npos and the whole text is taken; a client that sent
        // nothing adds an empty line.
        const std::string linea = richiesta.substr(0, richiesta.find("\r\n"));
        {
            // Stored before the answer goes out, so a client that has its answer will find its
            // request in richieste.
            std::lock_guard blocco(m_);
            richieste_.push_back(linea);
        }
        // Any other path gets status 200 as well, with an empty body and a length of 0.
        std::string corpo;
        if (linea.find("/retemetro/info") != std::string::npos) {
            corpo = R"({"nodo":"finto","tuo_ip":"127.0.0.1","porta_grezza":)" +
                    std::to_string(portaGrezza_) + "}";
        }
        const std::string risposta =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
        std::size_t fatto = 0;
        while (fatto < risposta.size() && !fermo_.load() && orologio::now() < limite) {
            const ssize_t k =
                ::send(fd, risposta.data() + fatto, risposta.size() - fatto, MSG_NOSIGNAL);
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd q{fd, POLLOUT, 0};
                ::poll(&q, 1, static_cast<int>(sveglia.count()));
                continue;
            }
            if (k <= 0) break;
            fatto += static_cast<std::size_t>(k);
        }
        ::close(fd);
    }
}

std::vector<std::string> servizioInfo::richieste() const {
    std::lock_guard blocco(m_);
    return richieste_;
}

void servizioInfo::ferma() {
    if (fermo_.exchange(true)) return;
    if (filo_.joinable()) filo_.join();
    if (ascolto_ >= 0) ::close(ascolto_);
    ascolto_ = -1;
}

// ---- helpers ----

std::vector<std::uint8_t> datagramma(const protocollo::Pacchetto& p, std::size_t lunghezza) {
    // The buffer is never shorter than LunghezzaPacchetto while the packet is written; the resize
    // below then cuts it, which is how a truncated datagram is made. A greater length is padded
    // with zeros.
    std::vector<std::uint8_t> b(std::max(lunghezza, protocollo::LunghezzaPacchetto), 0);
    p.Scrivi(b);
    b.resize(lunghezza);
    return b;
}

std::vector<std::uint8_t> rispostaConto(const protocollo::Conto& c, std::uint8_t tipo) {
    std::vector<std::uint8_t> b(protocollo::LunghezzaConto, 0);
    protocollo::ScriviConto(c, b);
    // Set after ScriviConto has filled the buffer, so that tipo is what remains in this byte.
    b[5] = tipo;
    return b;
}

// Binds a port to learn a free number and releases it at once. Nothing reserves the number
// afterwards, so it should be used promptly; 0 means that no port could be bound.
std::uint16_t portaChiusa() {
    std::uint16_t porta = 0;
    const int fd = lega(SOCK_STREAM, 0, porta);
    if (fd >= 0) ::close(fd);
    return porta;
}

}  // namespace prova
