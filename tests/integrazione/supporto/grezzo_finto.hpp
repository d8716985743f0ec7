// Scriptable raw servers on 127.0.0.1: a TCP acceptor that reads the stream header and then
// runs whatever the test wants on that connection, a UDP responder that answers each datagram
// as the test wants, and a minimal HTTP endpoint for the server information, so that the real
// binary can be pointed at them. Everything they saw is recorded for the test to inspect.
// Every blocking step wakes up often to look at the stop flag, so shutting one down is prompt
// and joins all of its threads.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocollo/orologio.hpp"
#include "protocollo/protocollo.hpp"

namespace prova {

using orologio = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one accepted TCP connection showed, as far as the server could see.
struct connessioneRegistrata {
    std::vector<std::uint8_t> intestazione;  // the first bytes, up to 16; fewer if it closed early
    std::int64_t ricevuti = 0;               // payload bytes read after the header
    std::int64_t inviati = 0;                // bytes the server managed to send
    bool payloadTuttoZero = true;
    bool chiusaDalClient = false;  // a read saw the end of the stream

    std::optional<protocollo::IntestazioneLetta> letta() const;
};

// The server's side of one raw TCP stream, handed to the test's behaviour once the 16-byte
// header has arrived. Every call gives up when the server is stopped.
class flussoFinto {
  public:
    flussoFinto(int fd, std::atomic<bool>& fermo, std::mutex& m, std::vector<int>& prese,
                connessioneRegistrata& r, orologio::time_point accettata);

    std::chrono::milliseconds durata() const;  // as announced in the header
    protocollo::Direzione direzione() const;
    bool fermato() const { return fermo_.load(); }
    std::int64_t ricevuti() const;

    // Sends n bytes (a non-zero pattern, so a client cannot pass by reading zeros it made up);
    // returns what was sent before an error or the stop.
    std::int64_t invia(std::int64_t n);
    // Sends until the client goes away or the server stops.
    std::int64_t inviaSempre();
    // Reads and counts until `massimo` bytes, the end of the stream, an error, the stop or
    // the moment `fino`; returns the bytes read by this call.
    std::int64_t leggi(std::int64_t massimo = std::numeric_limits<std::int64_t>::max(),
                       orologio::time_point fino = orologio::time_point::max());
    // Reads until the announced duration has passed since the accept and then the client has
    // been quiet for `quiete`: by then the client has stopped writing and waits for the count.
    std::int64_t leggiFinoAllaFine(std::chrono::milliseconds quiete = 150ms);
    // Like leggiFinoAllaFine, but at most `pezzo` bytes per `pausa`: a reader slow enough that
    // a client write is still in progress at the client's deadline.
    std::int64_t leggiLentamente(std::size_t pezzo, std::chrono::milliseconds pausa,
                                 std::chrono::milliseconds quiete = 300ms);
    // Keeps the connection open without reading or writing until the server stops.
    void stallo();
    // Raw bytes, in pieces with a pause between them; false when a piece could not be sent.
    bool scrivi(std::span<const std::uint8_t> dati, std::vector<std::size_t> pezzi = {},
                std::chrono::milliseconds pausa = 50ms);
    // The 8-byte closing count, big-endian, whole or in pieces.
    bool inviaConto(std::uint64_t valore, std::vector<std::size_t> pezzi = {});
    // Closes with a reset instead of an orderly end.
    void reset();
    // An orderly close; the server does it anyway once the behaviour returns.
    void chiudi();
    // Sleeps, cut short by the stop.
    void pausa(std::chrono::milliseconds d);

  private:
    bool attendiPronto(short eventi, orologio::time_point fino);

    int fd_;
    std::atomic<bool>& fermo_;
    std::mutex& m_;
    std::vector<int>& prese_;
    connessioneRegistrata& r_;
    orologio::time_point accettata_;
};

class servizioTCP {
  public:
    using comportamento = std::function<void(flussoFinto&)>;

    // Port 0 takes an ephemeral port; a given port is used as is (the UDP twin's). The host
    // is a loopback address.
    explicit servizioTCP(comportamento c, std::uint16_t porta = 0,
                         std::string ospite = "127.0.0.1");
    ~servizioTCP();
    servizioTCP(const servizioTCP&) = delete;
    servizioTCP& operator=(const servizioTCP&) = delete;

    bool pronto() const { return ascolto_ >= 0; }
    std::uint16_t porta() const { return porta_; }
    std::string indirizzo() const;

    // Every connection accepted so far, the reachability probe's included.
    std::vector<connessioneRegistrata> connessioni() const;
    // Only those that sent a whole header.
    std::vector<connessioneRegistrata> flussi() const;
    // Waits until every accepted connection's behaviour has returned; false on time-out.
    bool attendiInattivo(std::chrono::milliseconds limite = 5s) const;
    void ferma();

  private:
    void accetta();
    void servi(int fd, std::size_t indice);

    comportamento comportamento_;
    std::string ospite_;
    int ascolto_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> fermo_{false};
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::unique_ptr<connessioneRegistrata>> registro_;
    std::vector<int> prese_;  // open connection descriptors, shut down on stop
    int attivi_ = 0;
    std::vector<std::thread> fili_;
    std::thread accettatore_;
};

// One datagram as the UDP responder received it.
struct datagrammaRicevuto {
    std::vector<std::uint8_t> dati;
    orologio::time_point quando;
};

// Replies a behaviour may send to the peer of the datagram being handled, now or later.
class risposte {
  public:
    void invia(std::vector<std::uint8_t> dati, std::chrono::milliseconds tra = 0ms);

    struct programmata {
        orologio::time_point quando;
        std::vector<std::uint8_t> dati;
        sockaddr_in a;
    };
    std::vector<programmata> coda;
    sockaddr_in mittente{};
};

class servizioUDP {
  public:
    // Called on the responder's own thread for every datagram, so a behaviour may keep state.
    using comportamento = std::function<void(const std::vector<std::uint8_t>&, risposte&)>;

    explicit servizioUDP(comportamento c, std::uint16_t porta = 0,
                         std::string ospite = "127.0.0.1");
    ~servizioUDP();
    servizioUDP(const servizioUDP&) = delete;
    servizioUDP& operator=(const servizioUDP&) = delete;

    bool pronto() const { return presa_ >= 0; }
    std::uint16_t porta() const { return porta_; }
    std::string indirizzo() const;
    std::vector<datagrammaRicevuto> ricevuti() const;
    // Sends a marker datagram of its own to the responder and waits until it is taken in,
    // recorded as any other. A peer's datagrams sent before it on loopback are then taken in
    // too: this is how a test knows that nothing of a run that has returned is on its way.
    // False when the marker was not seen within `limite`.
    bool recinto(std::chrono::milliseconds limite);
    void ferma();

  private:
    void ciclo();

    comportamento comportamento_;
    std::string ospite_;
    int presa_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> fermo_{false};
    mutable std::mutex m_;
    std::vector<datagrammaRicevuto> ricevuti_;
    std::thread filo_;
};

// A TCP acceptor and a UDP responder on the same port number, as a real raw port is.
struct portaGrezza {
    std::unique_ptr<servizioTCP> tcp;
    std::unique_ptr<servizioUDP> udp;
};
portaGrezza apriPortaGrezza(servizioTCP::comportamento tcp, servizioUDP::comportamento udp,
                            const std::string& ospite = "127.0.0.1");

// GET /retemetro/info answered with a node name and the given raw port; any other path gets
// an empty 200. One connection at a time, which is all the client opens.
class servizioInfo {
  public:
    explicit servizioInfo(std::int64_t portaGrezza);
    ~servizioInfo();
    servizioInfo(const servizioInfo&) = delete;
    servizioInfo& operator=(const servizioInfo&) = delete;

    std::string url() const;
    std::vector<std::string> richieste() const;  // request lines, in order
    void ferma();

  private:
    void ciclo();

    std::int64_t portaGrezza_;
    int ascolto_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> fermo_{false};
    mutable std::mutex m_;
    std::vector<std::string> richieste_;
    std::thread filo_;
};

// Datagrams as the server would send them.
std::vector<std::uint8_t> datagramma(const protocollo::Pacchetto& p,
                                     std::size_t lunghezza = protocollo::LunghezzaDatagramma);
std::vector<std::uint8_t> rispostaConto(const protocollo::Conto& c, std::uint8_t tipo = 'C');
using protocollo::unixNs;

// A port on 127.0.0.1 where nothing listens (bound and closed again).
std::uint16_t portaChiusa();

}  // namespace prova
