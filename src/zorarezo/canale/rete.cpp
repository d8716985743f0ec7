/*
 * Turns a "host:port" text into a connected TCP or UDP socket and moves bytes or datagrams over
 * it, with the caller's deadline as the bound on waiting. Both connect functions take the same
 * path: split the text, check the port, resolve the host, hold the address to the fleet's rules,
 * bind the source address if there is one, connect. Failures come back as text inside the result,
 * so callers look at the error or at the socket's validity. TCP sockets end up blocking with
 * periodic wakeups, which the stream reads and writes need in order to notice their limit;
 * datagram reads wait for readiness first instead. Calls that differ between systems go through
 * sistema.
 */
#include "zorarezo/canale/rete.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "zorarezo/canale/rete_sistema.hpp"

#if !defined(_WIN32)
#include <netinet/tcp.h>  // TCP_NODELAY
#endif

namespace zorarezo::rete {
namespace {

using namespace std::chrono;

// A copy of one resolver result, so that the resolver's own list can be freed at once. The storage
// has room for either IP family; lunghezza is the part in use, and the length that bind and
// connect must be given.
struct indirizzoRisolto {
    sockaddr_storage dati{};
    socklen_t lunghezza = 0;
    int famiglia = 0;
};

// A failed lookup has errore set and no addresses. Callers test both fields, since an empty list
// without an error would leave nothing to connect to.
struct risoluzione {
    std::vector<indirizzoRisolto> indirizzi;
    std::string errore;
};

// Any value other than 4 or 6, such as the 0 of a run that states no preference, leaves both
// families open.
int famigliaSistema(int famiglia) {
    return famiglia == 4 ? AF_INET : famiglia == 6 ? AF_INET6 : AF_UNSPEC;
}

// Blocks for as long as the resolver takes, unless bandiere holds AI_NUMERICHOST: then a name
// fails at once instead of being looked up. The port must be in digits, because AI_NUMERICSERV
// refuses service names.
risoluzione chiediAlResolver(const ospitePorta& op, int tipo, int famiglia = AF_UNSPEC,
                             int bandiere = 0) {
    addrinfo suggerimenti{};
    suggerimenti.ai_family = famiglia;
    suggerimenti.ai_socktype = tipo;
    suggerimenti.ai_flags = AI_NUMERICSERV | bandiere;
    addrinfo* lista = nullptr;
    // An empty host goes in as null, which getaddrinfo answers with the loopback address: ":5201"
    // means port 5201 on this machine.
    const int rc = ::getaddrinfo(op.ospite.empty() ? nullptr : op.ospite.c_str(), op.porta.c_str(),
                                 &suggerimenti, &lista);
    risoluzione r;
    if (rc != 0) {
        // On failure there is no list to free, so returning here leaks nothing.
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
risoluzione risolvi(const ospitePorta& op, int tipo, int famiglia, orologio::time_point scadenza) {
    struct stato {
        std::mutex m;
        std::condition_variable cv;
        std::optional<risoluzione> esito;
    };
    // Owned by both the caller and the thread: after a timeout the caller is gone, and the late
    // answer still needs a live mutex and a place to land. For the same reason the lambda copies
    // its arguments rather than referring to them.
    auto condiviso = std::make_shared<stato>();
    try {
        std::thread([condiviso, op, tipo, famiglia] {
            auto r = chiediAlResolver(op, tipo, famiglia);
            std::lock_guard blocco(condiviso->m);
            condiviso->esito = std::move(r);
            condiviso->cv.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so the lookup runs on the caller's thread and lasts as long
        // as the resolver does.
        return chiediAlResolver(op, tipo, famiglia);
    }
    std::unique_lock blocco(condiviso->m);
    // The predicate covers an answer that arrived before the wait began, whose notification nobody
    // heard, as well as spurious wakeups.
    if (!condiviso->cv.wait_until(blocco, scadenza, [&] { return condiviso->esito.has_value(); })) {
        return {{}, "lookup " + op.ospite + ": i/o timeout"};
    }
    return std::move(*condiviso->esito);
}

int millisecondiRimasti(orologio::time_point scadenza) {
    const auto resto = duration_cast<milliseconds>(scadenza - orologio::now());
    if (resto.count() <= 0) return 0;
    return static_cast<int>(std::min<milliseconds::rep>(resto.count() + 1, 60'000));
}

// Only decimal numbers up to 65535: the resolver would otherwise take service names, and
// some resolvers wrap larger numbers into a real port.
bool portaValida(std::string_view porta) {
    // The length check also keeps the conversion below from overflowing: five digits reach 99999
    // at most. So "65535" passes, while "65536" and "+80" do not.
    if (porta.empty() || porta.size() > 5) return false;
    for (char c : porta) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(std::string(porta)) <= 65535;
}

std::string erroreSistema(int codice) {
    return sistema::descrivi(codice);
}

// Blocking calls wake up this often to look at their limit; short enough for the limits
// to hold to a fraction of a second, long enough to cost nothing while data flows.
constexpr auto sveglia = milliseconds(200);

void attesaMassima(const presa& s) {
    sistema::sveglie(s.fd(), sveglia);
}

// True when the call should be tried again: interrupted, or woken before the limit.
bool riprova(int codice, orologio::time_point limite) {
    // An interruption is retried even past the limit, since it says nothing about time; the limit
    // is weighed only when a wait ran out.
    if (sistema::interrotta(codice)) return true;
    return sistema::attesaFinita(codice) && orologio::now() < limite;
}

// A wait that ran out gets one fixed wording, whatever the system calls it; other codes keep the
// system's description.
std::string erroreIO(const char* operazione, int codice) {
    if (sistema::attesaFinita(codice)) return std::string(operazione) + ": i/o timeout";
    return std::string(operazione) + ": " + erroreSistema(codice);
}

// The socket leaves from the given local address, which must be of the socket's family.
// A literal only: nothing to look up, so no wait.
std::string legaA(const presa& s, const std::string& sorgente, int famiglia, int tipo) {
    if (sorgente.empty()) return {};
    // Port 0 lets the system pick the local port.
    const auto r = chiediAlResolver({sorgente, "0"}, tipo, famiglia, AI_NUMERICHOST);
    // Asking for the socket's own family makes a mismatch fail here: an IPv6 source for an IPv4
    // server yields no address, and so a clearer message than bind would give.
    if (r.indirizzi.empty()) {
        return "bind: source address " + sorgente + " is not of the server's address family";
    }
    const auto& l = r.indirizzi.front();
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&l.dati), l.lunghezza) != 0) {
        return "bind " + sorgente + ": " + erroreSistema(sistema::ultimoErrore());
    }
    return {};
}

// A non-blocking connect watched until the deadline.
connessione connettiUno(const indirizzoRisolto& a, orologio::time_point scadenza,
                        const std::string& sorgente) {
    presa s(sistema::apri(a.famiglia, SOCK_STREAM, true));
    if (!s.valida()) return {{}, "socket: " + erroreSistema(sistema::ultimoErrore())};
    // The bind has to come before the connect, which would otherwise choose the local address
    // itself.
    if (auto e = legaA(s, sorgente, a.famiglia, SOCK_STREAM); !e.empty()) return {{}, e};
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.dati), a.lunghezza) != 0) {
        const int avvio = sistema::ultimoErrore();
        if (!sistema::connessioneInCorso(avvio)) return {{}, "connect: " + erroreSistema(avvio)};
        for (;;) {
            const int attesa = millisecondiRimasti(scadenza);
            if (attesa == 0) return {{}, "connect: i/o timeout"};
            // A connect under way makes the socket writable when it ends, in success or in
            // failure. A result of 0 only means that this slice of waiting is over; the loop then
            // works out the time left again.
            const int rc = sistema::attendi(s.fd(), true, attesa);
            if (rc < 0 && sistema::interrotta(sistema::ultimoErrore())) continue;
            if (rc < 0) return {{}, "connect: " + erroreSistema(sistema::ultimoErrore())};
            if (rc > 0) break;
        }
        // Writable does not mean connected: a refused connect gets here too, and only the socket's
        // pending error tells the two apart.
        const int codice = sistema::erroreInSospeso(s.fd());
        if (codice != 0) return {{}, "connect: " + erroreSistema(codice)};
    }
    // From here on the reads and writes wait inside the system call. Left non-blocking, their
    // retry loops would spin until the limit.
    sistema::rendiBloccante(s.fd());
    attesaMassima(s);
    return {std::move(s), {}};
}

}  // namespace

// The handle held before is closed, then the other's is taken over and cleared there, so that one
// object alone will close it. Without the self-check, assigning a socket to itself would close it.
presa& presa::operator=(presa&& altra) noexcept {
    if (this != &altra) {
        chiudi();
        fd_ = altra.fd_;
        altra.fd_ = nessuna;
    }
    return *this;
}

// Harmless when repeated: the handle is cleared after the first close, so a number the system has
// since given to another socket is not closed by mistake.
void presa::chiudi() {
    if (valida()) {
        sistema::chiudi(fd_);
        fd_ = nessuna;
    }
}

void senzaRitardo(const presa& p) {
    sistema::imposta(p.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
}

std::optional<statoInvio> leggiStatoInvio(maniglia m) {
    return sistema::leggiInvio(m);
}

namespace {

// One blocking read through `leggi`, retried while interrupted or woken before the limit.
template <typename lettura>
esitoIO leggiFinoA(lettura leggi, orologio::time_point limite) {
    for (;;) {
        const std::int64_t n = leggi();
        if (n > 0) return {n, false, {}};
        // Zero bytes from a stream is its orderly end, reported through fine and not as an error.
        if (n == 0) return {0, true, {}};
        const int codice = sistema::ultimoErrore();
        // The limit is looked at only after a failed read, so data already there is returned even
        // when the limit has passed.
        if (!riprova(codice, limite)) return {0, false, erroreIO("read", codice)};
    }
}

}  // namespace

// Returns with the first bytes that arrive, which may be fewer than the buffer holds; leggiEsatti
// is the one that fills it.
esitoIO leggiQualcosa(const presa& p, std::span<std::uint8_t> buffer, orologio::time_point limite) {
    return leggiFinoA([&] { return sistema::ricevi(p.fd(), buffer); }, limite);
}

esitoIO scartaQualcosa(const presa& p, std::span<std::uint8_t> riserva,
                       orologio::time_point limite) {
    return leggiFinoA([&] { return sistema::scarta(p.fd(), riserva); }, limite);
}

// Repeats the read on the unfilled rest: with 10 bytes wanted and 4 received, the next call asks
// for 6. An end of stream before the buffer is full is an error here, and the count still says how
// much arrived. An empty buffer succeeds without reading.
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

// The system may take only part of the buffer, so the rest is offered again until it is all gone.
// On failure byte holds what was accepted before it.
esitoIO scriviTutto(const presa& p, std::span<const std::uint8_t> buffer,
                    orologio::time_point limite) {
    esitoIO totale;
    while (static_cast<std::size_t>(totale.byte) < buffer.size()) {
        const auto resto = buffer.subspan(static_cast<std::size_t>(totale.byte));
        const std::int64_t n = sistema::invia(p.fd(), resto);
        if (n > 0) {
            totale.byte += n;
            continue;
        }
        const int codice = sistema::ultimoErrore();
        if (!riprova(codice, limite)) {
            totale.errore = erroreIO("write", codice);
            return totale;
        }
    }
    return totale;
}

namespace {

// Copied into local storage first, so the caller's pointer need not be aligned for a socket
// address. A length too short for its family gives nothing, as does any other family. An IPv4
// address fills only the first 4 bytes, with v4 set.
std::optional<indirizzoIP> indirizzoDi(const void* dati, std::size_t lunghezza) {
    sockaddr_storage s{};
    std::memcpy(&s, dati, std::min(lunghezza, sizeof s));
    indirizzoIP a;
    if (s.ss_family == AF_INET && lunghezza >= sizeof(sockaddr_in)) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
        a.v4 = true;
        std::memcpy(a.byte.data(), &v4.sin_addr, 4);
        return a;
    }
    if (s.ss_family == AF_INET6 && lunghezza >= sizeof(sockaddr_in6)) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
        std::memcpy(a.byte.data(), &v6.sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

std::optional<std::string> vietatoRisolto(const accesso& via, const indirizzoRisolto& a) {
    return vietato(via, &a.dati, a.lunghezza);
}

}  // namespace

std::optional<int> famigliaIP(std::string_view testo) {
    const auto a = indirizzoDaTesto(testo);
    if (!a) return std::nullopt;
    return a->v4 ? 4 : 6;
}

// Resolves literals only, so it does not wait on the network, and a host name gives nothing. The
// port "0" is a filler that the result drops.
std::optional<indirizzoIP> indirizzoDaTesto(std::string_view testo) {
    // A bare literal only: Windows' resolver also takes "[::1]", which no bind takes back.
    if (testo.empty() || testo.find_first_of("[] \t") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto r =
        chiediAlResolver({std::string(testo), "0"}, SOCK_STREAM, AF_UNSPEC, AI_NUMERICHOST);
    if (r.indirizzi.empty()) return std::nullopt;
    return indirizzoDi(&r.indirizzi.front().dati, r.indirizzi.front().lunghezza);
}

// Nothing returned means the address is allowed; otherwise the text says why not. Addresses are
// judged only when a fleet list chose the server.
std::optional<std::string> vietato(const accesso& via, const void* dati, std::size_t lunghezza) {
    if (!via.daFlotta) return std::nullopt;
    const auto a = indirizzoDi(dati, lunghezza);
    // Nothing but IPv4 and IPv6 is ever connected to; anything else is not let through.
    if (!a) return "not an IP address";
    return bersaglioVietato(via.fonteFlotta, *a);
}

// The bare handle belongs to the caller, with no presa to close it: apriControllata passes it on
// to libcurl.
maniglia apriPresa(int famiglia, int tipo) {
    return sistema::apri(famiglia, tipo, false);
}

connessione connettiUDP(std::string_view indirizzo, orologio::time_point scadenza,
                        const accesso& via) {
    const auto op = dividi(indirizzo);
    if (!op) return {{}, "address " + std::string(indirizzo) + ": missing port in address"};
    if (!portaValida(op->porta)) {
        return {{}, "dial udp " + std::string(indirizzo) + ": invalid port"};
    }
    auto r = risolvi(*op, SOCK_DGRAM, famigliaSistema(via.famiglia), scadenza);
    if (!r.errore.empty()) return {{}, "dial udp " + std::string(indirizzo) + ": " + r.errore};
    if (r.indirizzi.empty()) return {{}, "dial udp " + std::string(indirizzo) + ": no address"};
    // Only the first address is used: connecting a UDP socket sends nothing, so success would not
    // show that a server answers there, and there is no failure to move on from as with TCP.
    const auto& a = r.indirizzi.front();
    if (const auto perche = vietatoRisolto(via, a)) {
        return {{}, "dial udp " + std::string(indirizzo) + ": " + *perche};
    }
    presa s(sistema::apri(a.famiglia, SOCK_DGRAM, false));
    if (!s.valida()) return {{}, "socket: " + erroreSistema(sistema::ultimoErrore())};
    if (auto e = legaA(s, via.sorgente, a.famiglia, SOCK_DGRAM); !e.empty()) {
        return {{}, "dial udp " + std::string(indirizzo) + ": " + e};
    }
    sistema::preparaUDP(s.fd());
    // Room for a few tens of milliseconds of a gigabit stream, so that a moment in which
    // the reader is not scheduled is not counted as loss on the line. The system may give
    // less; that is all right.
    sistema::imposta(s.fd(), SOL_SOCKET, SO_RCVBUF, 4 << 20);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.dati), a.lunghezza) != 0) {
        return {
            {},
            "dial udp " + std::string(indirizzo) + ": " + erroreSistema(sistema::ultimoErrore())};
    }
    return {std::move(s), {}};
}

// One call is one datagram, so there is no rest to send as with a stream. Only an interruption is
// retried; other errors go straight back.
esitoIO scriviDatagramma(const presa& p, std::span<const std::uint8_t> datagramma) {
    for (;;) {
        const std::int64_t n = sistema::invia(p.fd(), datagramma);
        if (n >= 0) return {n, false, {}};
        const int codice = sistema::ultimoErrore();
        if (!sistema::interrotta(codice)) return {0, false, erroreIO("write", codice)};
    }
}

// In Singolo mode only the first lunghezza bytes of dati are sent, as one datagram, and dati must
// hold at least that many. The other modes pass the whole of dati on as a batch. A failure returns
// the raw code beside its class, and erroreScrittura can put it into words later.
protocollo::Presa scriviDatagrammi(const presa& p, std::span<const std::uint8_t> dati,
                                   std::size_t lunghezza, protocollo::Modo modo) {
    if (modo != protocollo::Modo::Singolo)
        return sistema::inviaLotto(p.fd(), dati, lunghezza, modo);
    if (sistema::invia(p.fd(), dati.first(lunghezza)) >= 0) {
        return {1, protocollo::Intoppo::Nessuno, 0};
    }
    const int codice = sistema::ultimoErrore();
    return {0, sistema::intoppo(codice), codice};
}

std::string erroreScrittura(int codice) {
    return erroreIO("write", codice);
}

namespace {

// Waits for a datagram no later than the deadline, then reads through `leggi`, which
// returns what it read (>= 0) or fails with the system's error. A cut datagram is
// `tagliato`'s to report.
template <typename lettura, typename taglio>
esitoIO attendiDatagramma(const presa& p, orologio::time_point scadenza, lettura leggi,
                          taglio tagliato) {
    for (;;) {
        // A deadline that has passed fails the read even with datagrams queued, so a
        // flood of strangers' packets cannot hold a reader past it.
        if (orologio::now() >= scadenza) return {0, false, "read: i/o timeout"};
        // With less than a millisecond left this asks for a wait of 0, a mere look at the socket,
        // and the loop repeats until the clock check ends it.
        const int rc = sistema::attendi(p.fd(), false, millisecondiRimasti(scadenza));
        if (rc < 0 && sistema::interrotta(sistema::ultimoErrore())) continue;
        if (rc < 0) return {0, false, erroreIO("read", sistema::ultimoErrore())};
        if (rc == 0) continue;  // waits round to whole milliseconds; the check above ends it
        const std::int64_t n = leggi();
        // Zero counts as success here, unlike in a stream: a datagram may be empty.
        if (n >= 0) return {n, false, {}};
        const int codice = sistema::ultimoErrore();
        if (sistema::datagrammaTagliato(codice)) return {tagliato(), false, {}};
        // A socket reported as ready may have nothing to read after all, for instance when the
        // system drops a datagram with a bad checksum. Such cases go back to waiting under the
        // same deadline.
        if (sistema::interrotta(codice) || sistema::attesaFinita(codice) ||
            sistema::datagrammaPerso(codice)) {
            continue;
        }
        return {0, false, erroreIO("read", codice)};
    }
}

}  // namespace

// When the system reports a cut datagram as an error, the count is the buffer's size: 1500 bytes
// into a buffer of 1200 give 1200, just like a datagram that fits exactly.
esitoIO leggiDatagramma(const presa& p, std::span<std::uint8_t> buffer,
                        orologio::time_point scadenza) {
    return attendiDatagramma(
        p, scadenza, [&] { return sistema::riceviSubito(p.fd(), buffer); },
        [&] { return static_cast<std::int64_t>(buffer.size()); });
}

void marcaArrivi(const presa& p) {
    sistema::marcaArrivi(p.fd());
}

// The count returned is of datagrams, not bytes. The buffer must have room for at least one place
// of posto bytes, and arrivi for one entry, which the cut case below writes to.
esitoDatagrammi leggiDatagrammi(const presa& p, std::span<std::uint8_t> buffer, std::size_t posto,
                                std::span<arrivo> arrivi, orologio::time_point scadenza) {
    if (arrivi.empty() || posto == 0 || buffer.size() < posto) return {0, "read: no room"};
    const auto e = attendiDatagramma(
        p, scadenza, [&] { return sistema::riceviLotto(p.fd(), buffer, posto, arrivi); },
        [&] {
            // A cut datagram filled its whole place, so it is reported as a single arrival of
            // posto bytes.
            arrivi[0] = {posto, 0};
            return std::int64_t{1};
        });
    return {static_cast<std::size_t>(e.byte), e.errore};
}

// An IPv6 host needs its brackets, since without them the last colon is the split: "[::1]:5201"
// gives "::1" and "5201". The port is not checked here: "host:" gives an empty one, which
// portaValida then refuses.
std::optional<ospitePorta> dividi(std::string_view indirizzo) {
    if (!indirizzo.empty() && indirizzo.front() == '[') {
        const auto chiusa = indirizzo.find(']');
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

// The reverse of dividi: a colon in the host marks an IPv6 address, so "::1" and 5201 give
// "[::1]:5201". The host must come without brackets, or it would get a second pair.
std::string unisci(std::string_view ospite, std::int64_t porta) {
    std::string h(ospite);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(porta);
}

// Tries the addresses in the resolver's order until one connects. The lookup and all the attempts
// share one deadline, so a first address that does not answer can use up the time of the next.
connessione connettiTCP(std::string_view indirizzo, orologio::time_point scadenza,
                        const accesso& via) {
    const auto op = dividi(indirizzo);
    if (!op) return {{}, "address " + std::string(indirizzo) + ": missing port in address"};
    if (!portaValida(op->porta)) {
        return {{}, "dial tcp " + std::string(indirizzo) + ": invalid port"};
    }
    auto r = risolvi(*op, SOCK_STREAM, famigliaSistema(via.famiglia), scadenza);
    if (!r.errore.empty()) return {{}, "dial tcp " + std::string(indirizzo) + ": " + r.errore};
    if (r.indirizzi.empty()) return {{}, "dial tcp " + std::string(indirizzo) + ": no address"};
    connessione ultima;
    std::optional<std::string> rifiuto;
    for (const auto& a : r.indirizzi) {
        if (auto perche = vietatoRisolto(via, a)) {
            rifiuto = std::move(perche);
            continue;
        }
        ultima = connettiUno(a, scadenza, via.sorgente);
        if (ultima.sock.valida()) return ultima;
    }
    // A refusal by the fleet's rules takes the place of a connect error from another address. The
    // list was not empty, so without a refusal at least one attempt has left its own error.
    if (rifiuto) ultima.errore = *rifiuto;
    ultima.errore = "dial tcp " + std::string(indirizzo) + ": " + ultima.errore;
    return ultima;
}

}  // namespace zorarezo::rete
