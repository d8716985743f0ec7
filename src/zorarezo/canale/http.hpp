// The one HTTP client profile of the program: HTTP/1.1 only, one connection of its own,
// no proxy, no compression, redirects within http and https.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/canale/rete.hpp"

namespace zorarezo {

struct esitoHTTP {
    bool risposta = false;  // a status line arrived
    long codice = 0;        // its status code, 0 without one
    std::string indirizzo;  // IP address of the peer last connected to, empty if none
    // A whole response head, status line to empty line, of the response no redirect
    // followed: what a request that was answered at all has.
    bool testa = false;
    bool fermato = false;      // the body reader asked to stop
    bool vietato = false;      // the fleet's rules refused where it led; errore says why
    std::string errore;        // empty when the exchange ended normally
    bool certificato = false;  // errore is about the server's certificate or pinned key
};

class clienteHTTP {
  public:
    // Reads pieces of the body; returning false ends the transfer early.
    using lettore = std::function<bool(std::string_view)>;
    // Fills the buffer with the next piece of a request body; 0 ends the body.
    using fornitore = std::function<std::size_t(std::span<char>)>;

    clienteHTTP(bool insicuro, const impostazioni& imp);
    ~clienteHTTP();
    clienteHTTP(const clienteHTTP&) = delete;
    clienteHTTP& operator=(const clienteHTTP&) = delete;

    // Overall limit of every later request, from connect to the end of the body; zero
    // means none.
    void limite(std::chrono::milliseconds totale) { limite_ = totale; }

    esitoHTTP ottieni(const std::string& url, const lettore& corpo);
    // The same with a limit of its own for this request.
    esitoHTTP ottieni(const std::string& url, const lettore& corpo,
                      std::chrono::milliseconds limite);

    // POST of a body of undeclared length, sent chunked; the response body goes to
    // `risposta`.
    esitoHTTP invia(const std::string& url, const fornitore& corpo, const lettore& risposta,
                    std::chrono::milliseconds limite);

    // Large buffers and, over TLS, reading ahead: fewer system calls per gigabyte for the
    // transfer workers.
    void perTrasferimenti();

    // The socket of the connection in use, from within a body callback; rete::nessuna when
    // the library does not tell.
    rete::maniglia presaAttiva() const;
    // Called with each socket of this client just before the library closes it, on the
    // thread that runs the request (or destroys the client).
    void allaChiusura(std::function<void(rete::maniglia)> avviso);

    struct maniglia;  // the library's handle and what its callbacks need

  private:
    esitoHTTP esegui(const std::string& url, const lettore& corpo,
                     std::chrono::milliseconds limite);

    std::unique_ptr<maniglia> m_;
    std::chrono::milliseconds limite_{0};
};

// Once per process, before any thread that may use HTTP.
void inizializzaHTTP();

}  // namespace zorarezo
