// Wire formats of the raw channel and the interarrival-jitter estimator, shared by the
// client and the server. Pure functions over byte spans: no I/O, no clocks, no state.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace protocollo {

inline constexpr std::string_view MagiaTCP = "ZOVS";
inline constexpr std::string_view MagiaUDP = "ZOVU";
inline constexpr std::uint8_t Versione = 1;

// Direction byte of a raw TCP stream.
enum Direzione : std::uint8_t { Giu = 'D', Su = 'U' };

// UDP packet types (offset 5).
inline constexpr std::uint8_t TipoPing = 'P';
inline constexpr std::uint8_t TipoGiu = 'D';
inline constexpr std::uint8_t TipoSu = 'U';
inline constexpr std::uint8_t TipoFine = 'F';
inline constexpr std::uint8_t TipoConto = 'C';

inline constexpr std::size_t LunghezzaIntestazione = 16;
inline constexpr std::size_t LunghezzaPacchetto = 40;     // encoded part of a UDP packet
inline constexpr std::size_t LunghezzaDatagramma = 1400;  // every datagram the client sends
inline constexpr std::size_t LunghezzaConto = 48;
inline constexpr std::size_t LunghezzaContoChiusura = 8;

struct Pacchetto {
    std::uint8_t Tipo = 0;
    std::uint64_t Sequenza = 0;
    std::int64_t Istante = 0;             // sender's wall clock, Unix nanoseconds
    std::uint64_t Banda = 0;              // bit/s
    std::chrono::nanoseconds Periodo{0};  // travels as whole milliseconds

    // Writes offsets 0-5 and 8-39 of a buffer of at least 40 bytes; offsets 6, 7 and
    // everything from 40 on are left as they were.
    void Scrivi(std::span<std::uint8_t> buffer) const;

    friend bool operator==(const Pacchetto&, const Pacchetto&) = default;
};

// The server's answer to TipoFine.
struct Conto {
    std::uint64_t Ricevuti = 0;
    std::uint64_t Attesi = 0;  // the server's business; the client never reads it
    std::uint64_t Disordine = 0;
    std::uint64_t JitterNs = 0;
    std::uint64_t Byte = 0;

    friend bool operator==(const Conto&, const Conto&) = default;
};

// Header of the raw TCP stream as the server reads it.
struct IntestazioneLetta {
    Direzione direzione = Giu;
    std::chrono::milliseconds durata{0};
};

std::array<std::uint8_t, LunghezzaIntestazione> Intestazione(Direzione direzione,
                                                             std::chrono::nanoseconds durata);

// Decoders are handed exactly the bytes of one datagram; they only accept or reject.
std::optional<Pacchetto> Leggi(std::span<const std::uint8_t> dati);
std::optional<Conto> LeggiConto(std::span<const std::uint8_t> dati);

// Server side: the count reply and the stream header.
void ScriviConto(const Conto& conto, std::span<std::uint8_t> buffer);  // at least 48 bytes
// Rejects a wrong magic, version or direction byte.
std::optional<IntestazioneLetta> LeggiIntestazione(std::span<const std::uint8_t> dati);

// The server's return-routability token travels in the zero padding after the packet:
// offset 40 holds its length, the token's bytes follow. A receiver that does not look
// there sees the same datagram as before, and a zero length byte means "no token".
inline constexpr std::size_t PosizioneGettone = LunghezzaPacchetto;
inline constexpr std::size_t GettoneMassimo = 64;

// A token is 1 to GettoneMassimo characters of the URL-safe base64 alphabet.
bool GettoneValido(std::string_view gettone);
// Writes the token into a buffer of at least PosizioneGettone + 1 + its length bytes;
// false, with nothing written, for a token that is not valid or does not fit.
bool ScriviGettone(std::span<std::uint8_t> buffer, std::string_view gettone);
// The token a datagram carries, or an empty view when it carries none or a malformed one.
std::string_view LeggiGettone(std::span<const std::uint8_t> dati);

// One step of the RFC 3550 interarrival-jitter estimator, in nanoseconds.
double AggiornaJitter(double jitter, std::int64_t differenza);

// What a receiver of a numbered stream knows about it: packets and bytes, the highest
// sequence number, packets that came after a higher one, and the jitter of the transit
// times. The arrival time is the caller's (wall clock, Unix ns), so either end feeds it
// from its own clock and a test from a table.
struct Ricezione {
    std::uint64_t Ricevuti = 0;
    std::uint64_t Byte = 0;
    std::uint64_t Massima = 0;  // highest Sequenza seen
    std::uint64_t Disordine = 0;
    double Jitter = 0;
    std::int64_t TransitoPrecedente = 0;

    void Conta(const Pacchetto& p, std::size_t lunghezza, std::int64_t arrivoNs);
};

// a - b in two's complement: send times come from the other end and may be anything, so
// transit times and their differences wrap instead of overflowing.
std::int64_t Differenza(std::int64_t a, std::int64_t b);

// Big-endian 64-bit fields.
void ScriviU64(std::span<std::uint8_t> buffer, std::size_t posizione, std::uint64_t valore);
std::uint64_t LeggiU64(std::span<const std::uint8_t> dati, std::size_t posizione);

}  // namespace protocollo
