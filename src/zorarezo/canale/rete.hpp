// Thin socket layer: name resolution and TCP connects bounded by a deadline, RAII
// descriptors. The one place of the client that knows the socket API of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocollo/lotti.hpp"
#include "zorarezo/base/contesto.hpp"
#include "zorarezo/canale/impostazioni.hpp"

namespace zorarezo::rete {

// The system's socket handle: a descriptor on POSIX, a SOCKET (an unsigned pointer-sized
// integer whose invalid value is all ones) on Windows.
#if defined(_WIN32)
using maniglia = std::uintptr_t;
inline constexpr maniglia nessuna = ~maniglia{0};
#else
using maniglia = int;
inline constexpr maniglia nessuna = -1;
#endif

// Windows wants its socket library started before the first socket and stopped after the
// last; and its timer ticks every 15.6 ms unless asked for 1 ms, which the UDP pacing and
// the echo pauses need. main holds one of these for the life of the program. Elsewhere it
// does nothing.
class avvioRete {
  public:
    avvioRete();  // throws std::system_error when the library cannot start
    ~avvioRete();
    avvioRete(const avvioRete&) = delete;
    avvioRete& operator=(const avvioRete&) = delete;
};

class presa {
  public:
    presa() = default;
    explicit presa(maniglia fd) : fd_(fd) {}
    presa(presa&& altra) noexcept : fd_(altra.fd_) { altra.fd_ = nessuna; }
    presa& operator=(presa&& altra) noexcept;
    presa(const presa&) = delete;
    presa& operator=(const presa&) = delete;
    ~presa() { chiudi(); }

    maniglia fd() const { return fd_; }
    bool valida() const { return fd_ != nessuna; }
    void chiudi();

  private:
    maniglia fd_ = nessuna;
};

struct ospitePorta {
    std::string ospite;
    std::string porta;
};

// "host:port" or "[v6]:port"; nullopt when there is no port.
std::optional<ospitePorta> dividi(std::string_view indirizzo);

// The inverse; an IPv6 literal gets its brackets back so the port stays readable.
std::string unisci(std::string_view ospite, std::int64_t porta);

struct connessione {
    presa sock;
    std::string errore;  // empty on success
};

// 4 or 6 for an IPv4 or IPv6 address literal, nullopt for anything else.
std::optional<int> famigliaIP(std::string_view testo);

// An IP address literal as the fleet's rules read it; nullopt for anything else.
std::optional<indirizzoIP> indirizzoDaTesto(std::string_view testo);

// Why `via` forbids connecting to the system's socket address `dati` (a fleet list leading
// where it may not), or nullopt.
std::optional<std::string> vietato(const accesso& via, const void* dati, std::size_t lunghezza);

// A socket opened as every other of the run, for a library that asks its caller for one.
maniglia apriPresa(int famiglia, int tipo);

// Resolution and connect together end by the deadline; addresses are tried in turn. `via`
// limits them to one family and binds the socket to a local address first; an address it
// forbids is passed over, and its reason is the error when no other one connects.
connessione connettiTCP(std::string_view indirizzo, orologio::time_point scadenza,
                        const accesso& via = {});

// Small writes go out at once; the outcome does not matter to the callers.
void senzaRitardo(const presa& p);

// What a TCP connection's peer has acknowledged of the bytes written to it, and what was
// written but is not acknowledged yet (sent or still waiting in the send buffer); their sum
// is everything ever written. nullopt where the system does not tell.
struct statoInvio {
    std::int64_t riscontrati = 0;
    std::int64_t inSospeso = 0;
};
std::optional<statoInvio> leggiStatoInvio(maniglia m);

struct esitoIO {
    std::int64_t byte = 0;  // moved before the error or the end, if any
    bool fine = false;      // the peer closed its side (reads only)
    std::string errore;     // empty when the call moved what it was asked to
};

// Blocking I/O that gives up once `limite` has passed without the call being done. Bytes
// moved before that still count. A peer that keeps going is never cut short before it.
esitoIO leggiQualcosa(const presa& p, std::span<std::uint8_t> buffer, orologio::time_point limite);
// Like leggiQualcosa for bytes nobody looks at: where the system can, the kernel drops
// them without copying, and the buffer is only the fallback's landing place.
esitoIO scartaQualcosa(const presa& p, std::span<std::uint8_t> riserva,
                       orologio::time_point limite);
esitoIO leggiEsatti(const presa& p, std::span<std::uint8_t> buffer, orologio::time_point limite);
esitoIO scriviTutto(const presa& p, std::span<const std::uint8_t> buffer,
                    orologio::time_point limite);

// A UDP socket connected to one remote address: it only delivers that address's
// datagrams.
connessione connettiUDP(std::string_view indirizzo, orologio::time_point scadenza,
                        const accesso& via = {});

// One whole datagram.
esitoIO scriviDatagramma(const presa& p, std::span<const std::uint8_t> datagramma);

// Datagrams of `lunghezza` bytes laid end to end in `dati`: as many as one call takes in
// the given way (Rifiutato where the system lacks or refuses it), only the first when
// Singolo.
protocollo::Presa scriviDatagrammi(const presa& p, std::span<const std::uint8_t> dati,
                                   std::size_t lunghezza, protocollo::Modo modo);

// The text of a write's failure, as the other writes word it.
std::string erroreScrittura(int codice);

// One datagram into the buffer, cut to the buffer's size if longer; waits no later than
// the absolute deadline.
esitoIO leggiDatagramma(const presa& p, std::span<std::uint8_t> buffer,
                        orologio::time_point scadenza);

// A datagram of a batch: its length as sent (more than its slot holds when it was cut),
// and when the kernel received it, as Unix nanoseconds; 0 where the system gave no time.
struct arrivo {
    std::size_t lunghezza = 0;
    std::int64_t istanteNs = 0;
};

struct esitoDatagrammi {
    std::size_t quanti = 0;
    std::string errore;
};

// Asks the kernel to stamp each datagram with the moment it arrived: datagrams read
// together then keep their own times. Where the system cannot, nothing is stamped.
void marcaArrivi(const presa& p);

// As leggiDatagramma, for up to arrivi.size() datagrams at once where the system reads
// several in one call (one elsewhere): datagram i lands in the i-th slot of `posto` bytes.
esitoDatagrammi leggiDatagrammi(const presa& p, std::span<std::uint8_t> buffer, std::size_t posto,
                                std::span<arrivo> arrivi, orologio::time_point scadenza);

}  // namespace zorarezo::rete
