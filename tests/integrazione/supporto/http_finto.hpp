// A scriptable HTTP/1.1 server on 127.0.0.1 for the client's tests. Each test says, per
// path, what the server does with a request, down to the raw bytes, so it can play a good
// server as well as a broken or hostile one; the server records what the client sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace prova {

// One request as the server read it, up to the end of its header.
struct richiesta {
    std::string metodo;
    std::string destinazione;  // as sent: path and query
    std::string percorso;      // the destination without its query
    std::string versione;      // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> intestazioni;
    int connessione = 0;  // which accepted connection, from 0 in the order of accept
    int ordine = 0;       // which request on that connection, from 0
    int numero = 0;       // which request of the whole server, from 0

    // The value of the first header of that name, compared without letter case.
    std::optional<std::string> intestazione(std::string_view nome) const;
};

// What the server remembers of one request.
struct voce {
    std::string riga;                       // the request line
    std::vector<std::string> intestazioni;  // header lines as they came
    int connessione = 0;
    bool chunked = false;
    std::int64_t byteCorpo = 0;     // request body bytes read so far (payload, not framing)
    std::int64_t byteRisposta = 0;  // response body bytes written for it (scriviCorpo)
    std::chrono::steady_clock::time_point arrivo;  // when its header was whole
};

class serverHTTPFinto;

// The handler's side of one connection.
class connessione {
  public:
    // Raw bytes; false once the peer has gone or the server is stopping.
    bool scrivi(std::string_view dati);
    // The same, counted as response body bytes here and in byteCorpoInviati().
    bool scriviCorpo(std::string_view dati);
    std::int64_t byteCorpoInviati() const { return inviati_; }
    // Reads the current request's body to its end and returns its payload size; the server
    // does it anyway after the handler, unless the connection is closed.
    std::int64_t leggiCorpo();
    // Waits, but gives up as soon as the server stops; false then.
    bool attendi(std::chrono::milliseconds quanto);
    // Ends the connection after the handler: a FIN, or with reset a RST.
    void chiudi(bool reset = false);
    bool fermato() const;

  private:
    friend class serverHTTPFinto;
    connessione(serverHTTPFinto& s, int fd, int indice) : s_(s), fd_(fd), indice_(indice) {}

    bool invia(std::string_view dati, bool corpo);
    bool leggiAltro();  // appends to buffer_; false at the end or on an error
    bool leggiRiga(std::string& riga);
    std::optional<richiesta> leggiTesta();

    serverHTTPFinto& s_;
    int fd_;
    int indice_;
    std::string buffer_;
    int voceCorrente_ = -1;
    int lette_ = 0;  // requests read on this connection
    bool chunked_ = false;
    std::int64_t lunghezza_ = 0;
    bool corpoLetto_ = true;
    bool daChiudere_ = false;
    bool conReset_ = false;
    std::int64_t inviati_ = 0;
};

class serverHTTPFinto {
  public:
    using gestore = std::function<void(const richiesta&, connessione&)>;

    // Listens on a loopback address, 127.0.0.1 unless told.
    explicit serverHTTPFinto(std::string ospite = "127.0.0.1");
    // Stops promptly, even with a handler stalled in the middle of a body.
    ~serverHTTPFinto();
    serverHTTPFinto(const serverHTTPFinto&) = delete;
    serverHTTPFinto& operator=(const serverHTTPFinto&) = delete;

    // Requests for this path (the part before '?') go to the handler. Set every handler
    // before the client starts.
    void su(std::string percorso, gestore g);
    // For paths without a handler of their own; by default a 404 with an empty body.
    void altrimenti(gestore g);

    // From now on the port refuses connections; those already open go on.
    void smettiDiAscoltare();

    int porta() const { return porta_; }
    std::string url() const;  // "http://127.0.0.1:PORT"

    std::vector<voce> richieste() const;
    int connessioni() const;  // accepted so far
    std::int64_t byteCorpoInviati() const;
    // Waits until no connection is open any more, so that what the client sent before it
    // went away has all been read and counted; false when the time ran out first.
    bool attendiChiusure(std::chrono::milliseconds limite) const;

  private:
    friend class connessione;
    void accetta();
    void servi(int fd, int indice);
    void aggiungiCorpo(int v, std::int64_t n);
    void aggiungiRisposta(int v, std::int64_t n);
    gestore gestorePer(const std::string& percorso) const;

    std::string ospite_;
    int ascolto_ = -1;
    int porta_ = 0;
    std::map<std::string, gestore> gestori_;
    gestore predefinito_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool fermo_ = false;
    std::vector<int> aperte_;  // descriptors of live connections, for shutdown on stop
    // A client that fails fast can open thousands of connections; the threads that have
    // ended are joined as new ones come, so they do not pile up.
    std::map<int, std::thread> fili_;
    std::vector<int> finiti_;
    std::vector<voce> voci_;
    int accettate_ = 0;
    std::atomic<std::int64_t> byteCorpoInviati_{0};
    std::thread accettatore_;
};

// Canned answers. Each one is a complete response; with chiudi the connection ends
// after it.
void rispondi(connessione& c, int stato, std::string_view tipo, std::string_view corpo,
              bool chiudi = false);
void rispondiJSON(connessione& c, int stato, std::string_view corpo);
// A body of n bytes with its Content-Length, written in large pieces. Returns the body
// bytes the socket took.
std::int64_t rispondiCorpo(connessione& c, int stato, std::int64_t n);
// A header with no length, then body bytes until the client goes away or the server
// stops; the connection is closed afterwards. Returns the body bytes the socket took.
std::int64_t corpoInfinito(connessione& c, int stato = 200);
// The bytes one at a time with a pause after each; false when the client went away.
bool stilla(connessione& c, std::string_view dati, std::chrono::milliseconds pausa);

// A well-behaved server: this information body, empty pings, an endless download and
// uploads read to their end, all under the path of the client's base URL (for a base
// that ends in "/", its "/").
void serverCompleto(serverHTTPFinto& s, std::string info, const std::string& base = "");

// Connections on which requests whose line starts with the prefix began within `finestra`
// of the first of them: the streams a test started with, whatever happens at its end.
std::set<int> connessioniIniziali(const std::vector<voce>& voci, std::string_view prefisso,
                                  std::chrono::milliseconds finestra);

// Status line and headers up to and including the empty line.
std::string testa(int stato, std::vector<std::string> intestazioni);

}  // namespace prova
