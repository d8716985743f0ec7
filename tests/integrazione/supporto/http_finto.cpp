/*
 * Answers HTTP/1.1 requests on an IPv4 address with handlers registered by path, and records what
 * arrives. One thread accepts; each connection then has its own thread, which parses a head, runs
 * the handler for its path, discards whatever body the handler left unread and goes on to the next
 * request. One mutex guards the handlers, the records, the open descriptors and the stop flag, so
 * a test can look at them while traffic flows. Body bytes are counted as they pass, so a transfer
 * cut short still shows how far it got.
 */
#include "http_finto.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace prova {
namespace {

constexpr std::size_t massimoTesta = 64 * 1024;
constexpr std::size_t pezzo = 256 * 1024;

// Built once and shared, so connections sending at the same time do not each allocate 256 KiB.
const std::string& riempitivo() {
    static const std::string r(pezzo, 'x');
    return r;
}

std::string minuscolo(std::string_view s) {
    std::string t(s);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return t;
}

// The result is a view into the argument's storage: copy it before that storage changes.
std::string_view ritaglia(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* motivo(int stato) {
    switch (stato) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Unknown";
    }
}

}  // namespace

// Names match in any letter case and the first of several equal headers wins. An empty value is
// returned as such, distinct from a missing header.
std::optional<std::string> richiesta::intestazione(std::string_view nome) const {
    const auto cercato = minuscolo(nome);
    for (const auto& [n, v] : intestazioni) {
        if (minuscolo(n) == cercato) return v;
    }
    return std::nullopt;
}

// --- connessione ---------------------------------------------------------------------

bool connessione::invia(std::string_view dati, bool corpo) {
    while (!dati.empty()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
        // default end the test process. One send may take just part of the data, hence the loop.
        const ssize_t n = ::send(fd_, dati.data(), dati.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Counted piece by piece: if 60 of 100 bytes are taken before an error, 60 are recorded.
        // These are bytes the kernel accepted, not proof that the client read them.
        if (corpo) {
            s_.byteCorpoInviati_ += n;
            inviati_ += n;
            s_.aggiungiRisposta(voceCorrente_, n);
        }
        dati.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool connessione::scrivi(std::string_view dati) {
    return invia(dati, false);
}

bool connessione::scriviCorpo(std::string_view dati) {
    return invia(dati, true);
}

bool connessione::leggiAltro() {
    char b[64 * 1024];
    for (;;) {
        // Blocks with no time-out of its own; the shutdown in the server's destructor is what
        // wakes it when a client stays silent.
        const ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(b, static_cast<std::size_t>(n));
        return true;
    }
}

bool connessione::leggiRiga(std::string& riga) {
    for (;;) {
        const auto fine = buffer_.find("\r\n");
        if (fine != std::string::npos) {
            riga = buffer_.substr(0, fine);
            // Bytes after the line stay in the buffer, where the next line or the body reader
            // finds them.
            buffer_.erase(0, fine + 2);
            return true;
        }
        // The size is checked before reading, so an unfinished line may reach 64 KiB plus one more
        // read of up to 64 KiB before it is given up.
        if (buffer_.size() > massimoTesta || !leggiAltro()) return false;
    }
}

std::optional<richiesta> connessione::leggiTesta() {
    std::string riga;
    if (!leggiRiga(riga)) return std::nullopt;
    voce v;
    v.riga = riga;
    v.connessione = indice_;
    richiesta r;
    // "GET /a?x=1 HTTP/1.1" has its spaces at 3 and 10, giving the target "/a?x=1" and the path
    // "/a". With no first space, the second search starts at the end and finds nothing either.
    const auto s1 = riga.find(' ');
    const auto s2 = riga.find(' ', s1 == std::string::npos ? riga.size() : s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return std::nullopt;
    r.metodo = riga.substr(0, s1);
    r.destinazione = riga.substr(s1 + 1, s2 - s1 - 1);
    r.percorso = r.destinazione.substr(0, r.destinazione.find('?'));
    r.versione = riga.substr(s2 + 1);
    for (;;) {
        if (!leggiRiga(riga)) return std::nullopt;
        if (riga.empty()) break;
        v.intestazioni.push_back(riga);
        const auto dp = riga.find(':');
        // A line without a colon stays in the record as received but yields no name and value.
        if (dp == std::string::npos) continue;
        r.intestazioni.emplace_back(std::string(ritaglia(std::string_view(riga).substr(0, dp))),
                                    std::string(ritaglia(std::string_view(riga).substr(dp + 1))));
    }
    chunked_ = minuscolo(r.intestazione("Transfer-Encoding").value_or("")).find("chunked") !=
               std::string::npos;
    lunghezza_ = 0;
    // Chunked coding takes precedence over Content-Length. A length that does not parse throws,
    // and servi then ends the connection with this request unrecorded.
    if (!chunked_) {
        if (const auto l = r.intestazione("Content-Length")) lunghezza_ = std::stoll(*l);
    }
    corpoLetto_ = !chunked_ && lunghezza_ == 0;
    v.chunked = chunked_;
    v.arrivo = std::chrono::steady_clock::now();
    r.connessione = indice_;
    r.ordine = lette_++;
    {
        std::lock_guard blocco(s_.m_);
        // The record's index doubles as the request number, and voceCorrente_ keeps it so that
        // later body bytes are added to the right entry.
        r.numero = static_cast<int>(s_.voci_.size());
        voceCorrente_ = r.numero;
        s_.voci_.push_back(std::move(v));
    }
    return r;
}

std::int64_t connessione::leggiCorpo() {
    // A second call returns 0, even if the first was cut short. So servi can call this after any
    // handler, whether or not it read the body.
    if (corpoLetto_) return 0;
    corpoLetto_ = true;
    std::int64_t totale = 0;
    // Discards n payload bytes, counting them as they come.
    auto scarta = [&](std::int64_t n) {
        while (n > 0) {
            if (buffer_.empty() && !leggiAltro()) return false;
            const auto preso = std::min<std::int64_t>(n, static_cast<std::int64_t>(buffer_.size()));
            buffer_.erase(0, static_cast<std::size_t>(preso));
            n -= preso;
            totale += preso;
            s_.aggiungiCorpo(voceCorrente_, preso);
        }
        return true;
    };
    if (!chunked_) {
        scarta(lunghezza_);
        return totale;
    }
    std::string riga;
    for (;;) {
        if (!leggiRiga(riga)) return totale;
        // The size is hexadecimal and anything after ';' is ignored: "1a;x" means 26 payload
        // bytes. Framing is left out of the total.
        const auto dimensione = std::stoll(riga.substr(0, riga.find(';')), nullptr, 16);
        if (dimensione == 0) break;
        // The extra line read consumes the CRLF that closes the chunk's data; left in place, it
        // would be taken for the next size.
        if (!scarta(dimensione) || !leggiRiga(riga)) return totale;
    }
    // Skips trailers up to the empty line, so the next request starts at the front of the buffer.
    while (leggiRiga(riga) && !riga.empty()) {
    }
    return totale;
}

bool connessione::attendi(std::chrono::milliseconds quanto) {
    std::unique_lock blocco(s_.m_);
    // True when the whole time has passed, false as soon as the server is stopping.
    return !s_.cv_.wait_for(blocco, quanto, [&] { return s_.fermo_; });
}

void connessione::chiudi(bool reset) {
    // Just notes the request: servi closes the descriptor after the handler has returned.
    daChiudere_ = true;
    conReset_ = reset;
}

bool connessione::fermato() const {
    std::lock_guard blocco(s_.m_);
    return s_.fermo_;
}

// --- serverHTTPFinto -----------------------------------------------------------------

serverHTTPFinto::serverHTTPFinto(std::string ospite) : ospite_(std::move(ospite)) {
    ascolto_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ascolto_ < 0) throw std::runtime_error("socket");
    const int si = 1;
    ::setsockopt(ascolto_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Host names are refused, since inet_pton takes numeric addresses. The socket is closed by
    // hand on failure because a throwing constructor does not run the destructor.
    if (::inet_pton(AF_INET, ospite_.c_str(), &a.sin_addr) != 1) {
        ::close(ascolto_);
        throw std::runtime_error("not an IPv4 address: " + ospite_);
    }
    socklen_t l = sizeof a;
    if (::bind(ascolto_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ascolto_, 128) != 0 ||
        ::getsockname(ascolto_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
        ::close(ascolto_);
        throw std::runtime_error("bind/listen");
    }
    // The bind asked for port 0, so the port the system chose is known only from getsockname.
    porta_ = ntohs(a.sin_port);
    predefinito_ = [](const richiesta&, connessione& c) { rispondi(c, 404, "text/plain", ""); };
    // Started last, because the new thread uses the socket and the default handler at once.
    accettatore_ = std::thread([this] { accetta(); });
}

serverHTTPFinto::~serverHTTPFinto() {
    {
        // The acceptor checks the flag under this same lock, so a connection racing with the stop
        // is either already listed and shut down here, or closed by the acceptor itself.
        std::lock_guard blocco(m_);
        fermo_ = true;
        ::shutdown(ascolto_, SHUT_RDWR);
        for (int fd : aperte_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // Joined without the lock, which the connection threads need in order to finish.
    accettatore_.join();
    // The acceptor is gone, so nobody adds to fili_ any more.
    for (auto& [indice, f] : fili_) f.join();
    ::close(ascolto_);
}

bool serverHTTPFinto::attendiChiusure(std::chrono::milliseconds limite) const {
    std::unique_lock blocco(m_);
    // True at once when nothing is open, which includes the time before the first connection.
    return cv_.wait_for(blocco, limite, [&] { return aperte_.empty(); });
}

// The socket stays bound, so the port cannot pass to anyone else while the test runs.
void serverHTTPFinto::smettiDiAscoltare() {
    ::shutdown(ascolto_, SHUT_RDWR);
}

// The client connects only after the handlers are set, but that order passes through the
// kernel, not through anything the threads share: the lock makes it explicit.
void serverHTTPFinto::su(std::string percorso, gestore g) {
    std::lock_guard blocco(m_);
    gestori_[std::move(percorso)] = std::move(g);
}

void serverHTTPFinto::altrimenti(gestore g) {
    std::lock_guard blocco(m_);
    predefinito_ = std::move(g);
}

serverHTTPFinto::gestore serverHTTPFinto::gestorePer(const std::string& percorso) const {
    std::lock_guard blocco(m_);
    const auto trovato = gestori_.find(percorso);
    // Returned by value so the handler runs with the lock released; its own sends and reads take
    // that lock to update the counts.
    return trovato != gestori_.end() ? trovato->second : predefinito_;
}

std::string serverHTTPFinto::url() const {
    return "http://" + ospite_ + ":" + std::to_string(porta_);
}

std::vector<voce> serverHTTPFinto::richieste() const {
    std::lock_guard blocco(m_);
    return voci_;
}

int serverHTTPFinto::connessioni() const {
    std::lock_guard blocco(m_);
    return accettate_;
}

std::int64_t serverHTTPFinto::byteCorpoInviati() const {
    return byteCorpoInviati_.load();
}

void serverHTTPFinto::aggiungiCorpo(int v, std::int64_t n) {
    std::lock_guard blocco(m_);
    voci_[static_cast<std::size_t>(v)].byteCorpo += n;
}

void serverHTTPFinto::aggiungiRisposta(int v, std::int64_t n) {
    std::lock_guard blocco(m_);
    voci_[static_cast<std::size_t>(v)].byteRisposta += n;
}

void serverHTTPFinto::accetta() {
    for (;;) {
        const int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard blocco(m_);
        if (fermo_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Also the way out after smettiDiAscoltare: accepting ends while the open connections
            // carry on.
            return;
        }
        // Drips must leave as the single bytes they are.
        const int si = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
        // Joining under the lock cannot deadlock: a thread listed here has done its last locked
        // work and has just the notification left.
        for (int f : finiti_) {
            fili_[f].join();
            fili_.erase(f);
        }
        finiti_.clear();
        aperte_.push_back(fd);
        const int indice = accettate_++;
        // The lock is still held, so even a very short connection cannot list itself as finished
        // before its thread is in the map.
        fili_.emplace(indice, std::thread([this, fd, indice] { servi(fd, indice); }));
    }
}

void serverHTTPFinto::servi(int fd, int indice) {
    connessione c(*this, fd, indice);
    try {
        for (;;) {
            const auto r = c.leggiTesta();
            if (!r) break;
            gestorePer(r->percorso)(*r, c);
            // Checked before draining, so a handler that asked to close can leave an upload
            // unread.
            if (c.daChiudere_ || c.fermato()) break;
            c.leggiCorpo();
        }
    } catch (const std::exception&) {
        // A request the server cannot make sense of ends the connection.
    }
    {
        // Removal and close share one locked section; otherwise the destructor could shut down a
        // descriptor number already reused elsewhere.
        std::lock_guard blocco(m_);
        aperte_.erase(std::find(aperte_.begin(), aperte_.end(), fd));
        finiti_.push_back(indice);
        if (c.conReset_) {
            // Lingering for zero seconds makes close send a reset and drop unsent data.
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
    }
    cv_.notify_all();
}

// --- canned answers ------------------------------------------------------------------

std::string testa(int stato, std::vector<std::string> intestazioni) {
    std::string t = "HTTP/1.1 " + std::to_string(stato) + " " + motivo(stato) + "\r\n";
    for (const auto& i : intestazioni) t += i + "\r\n";
    return t + "\r\n";
}

void rispondi(connessione& c, int stato, std::string_view tipo, std::string_view corpo,
              bool chiudi) {
    std::vector<std::string> h{"Content-Type: " + std::string(tipo),
                               "Content-Length: " + std::to_string(corpo.size())};
    if (chiudi) h.emplace_back("Connection: close");
    if (c.scrivi(testa(stato, h))) c.scriviCorpo(corpo);
    if (chiudi) c.chiudi();
}

void rispondiJSON(connessione& c, int stato, std::string_view corpo) {
    rispondi(c, stato, "application/json", corpo);
}

std::int64_t rispondiCorpo(connessione& c, int stato, std::int64_t n) {
    const auto prima = c.byteCorpoInviati();
    if (!c.scrivi(testa(stato, {"Content-Type: application/octet-stream",
                                "Content-Length: " + std::to_string(n)}))) {
        c.chiudi();
        return 0;
    }
    while (n > 0) {
        // For 600000 bytes the pieces are 262144, 262144 and 75712.
        const auto quanti = static_cast<std::size_t>(std::min<std::int64_t>(n, pezzo));
        if (!c.scriviCorpo(std::string_view(riempitivo()).substr(0, quanti))) {
            // The announced length can no longer be met, so the connection cannot serve another
            // request.
            c.chiudi();
            break;
        }
        n -= static_cast<std::int64_t>(quanti);
    }
    return c.byteCorpoInviati() - prima;
}

std::int64_t corpoInfinito(connessione& c, int stato) {
    const auto prima = c.byteCorpoInviati();
    // With neither a length nor chunked coding, the close itself marks the end of the body.
    // Sending goes on until the client leaves or the server stops.
    if (c.scrivi(testa(stato, {"Content-Type: application/octet-stream", "Connection: close"}))) {
        while (c.scriviCorpo(riempitivo())) {
        }
    }
    c.chiudi();
    return c.byteCorpoInviati() - prima;
}

bool stilla(connessione& c, std::string_view dati, std::chrono::milliseconds pausa) {
    for (char b : dati) {
        // Sent through scrivi, so these bytes do not count as body. The pause follows the last
        // byte too: 4 bytes at 50 ms take at least 200 ms.
        if (!c.scrivi(std::string_view(&b, 1)) || !c.attendi(pausa)) return false;
    }
    return true;
}

std::set<int> connessioniIniziali(const std::vector<voce>& voci, std::string_view prefisso,
                                  std::chrono::milliseconds finestra) {
    std::set<int> trovate;
    std::optional<std::chrono::steady_clock::time_point> prima;
    for (const auto& v : voci) {
        if (!v.riga.starts_with(prefisso)) continue;
        if (!prima) prima = v.arrivo;
        // The window opens at the first matching request: with arrivals at 0, 80 and 250 ms and a
        // window of 200 ms, the first two count. Several requests on one connection give one
        // entry.
        if (v.arrivo - *prima < finestra) trovate.insert(v.connessione);
    }
    return trovate;
}

void serverCompleto(serverHTTPFinto& s, std::string info, const std::string& base) {
    s.su(base + "/retemetro/info",
         [info](const richiesta&, connessione& c) { rispondiJSON(c, 200, info); });
    s.su(base + "/retemetro/ping",
         [](const richiesta&, connessione& c) { rispondi(c, 200, "text/plain", ""); });
    s.su(base + "/retemetro/down", [](const richiesta&, connessione& c) { corpoInfinito(c); });
    s.su(base + "/retemetro/up", [](const richiesta&, connessione& c) {
        // Reading first means the answer tells the client that its upload has been taken in.
        c.leggiCorpo();
        rispondi(c, 200, "text/plain", "");
    });
}

}  // namespace prova
