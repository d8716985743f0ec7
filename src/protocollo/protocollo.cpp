/*
 * Encodes and decodes the raw channel's messages at fixed offsets: a four-byte magic, the version
 * at 4, a type or direction at 5, then big-endian 64-bit fields from 8 on. The message readers
 * check the length before they touch a byte and return nullopt on a mismatch, while the message
 * writers count on the caller for enough room. A decoded packet can be fed to Ricezione::Conta,
 * which updates the running count, order and jitter figures one packet at a time.
 */
#include "protocollo/protocollo.hpp"

#include <algorithm>
#include <cassert>

namespace protocollo {
namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

// Reads as many bytes of `dati` as `magia` has without checking, so callers must test the length
// first.
bool haMagia(std::span<const std::uint8_t> dati, std::string_view magia) {
    return std::equal(magia.begin(), magia.end(), dati.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void scriviMagia(std::span<std::uint8_t> buffer, std::string_view magia) {
    std::transform(magia.begin(), magia.end(), buffer.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
}

// Whole milliseconds towards zero; a negative span keeps its two's-complement bits.
std::uint64_t millisecondi(std::chrono::nanoseconds durata) {
    return static_cast<std::uint64_t>(durata.count() / NsPerMs);
}

// The wire value may be anything; the product wraps instead of overflowing.
std::chrono::nanoseconds daMillisecondi(std::uint64_t ms) {
    // A span of -5 ms travels as 2^64 - 5; multiplied modulo 2^64 it comes back as -5,000,000 ns,
    // so small negative spans survive the round trip.
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(ms * static_cast<std::uint64_t>(NsPerMs)));
}

}  // namespace

void ScriviU64(std::span<std::uint8_t> buffer, std::size_t posizione, std::uint64_t valore) {
    for (std::size_t i = 0; i < 8; ++i) {
        // The shift runs from 56 down to 0, so the most significant byte lands first whatever the
        // host's byte order.
        buffer[posizione + i] = static_cast<std::uint8_t>(valore >> (56 - 8 * i));
    }
}

std::uint64_t LeggiU64(std::span<const std::uint8_t> dati, std::size_t posizione) {
    std::uint64_t valore = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        valore = (valore << 8) | dati[posizione + i];
    }
    return valore;
}

std::array<std::uint8_t, LunghezzaIntestazione> Intestazione(Direzione direzione,
                                                             std::chrono::nanoseconds durata) {
    // Zeroed at the start, because bytes 6 and 7 are never written below.
    std::array<std::uint8_t, LunghezzaIntestazione> buffer{};
    scriviMagia(buffer, MagiaTCP);
    buffer[4] = Versione;
    buffer[5] = direzione;
    ScriviU64(buffer, 8, millisecondi(durata));
    return buffer;
}

void Pacchetto::Scrivi(std::span<std::uint8_t> buffer) const {
    assert(buffer.size() >= LunghezzaPacchetto);
    scriviMagia(buffer, MagiaUDP);
    buffer[4] = Versione;
    buffer[5] = Tipo;
    ScriviU64(buffer, 8, Sequenza);
    ScriviU64(buffer, 16, static_cast<std::uint64_t>(Istante));
    ScriviU64(buffer, 24, Banda);
    ScriviU64(buffer, 32, millisecondi(Periodo));
}

std::optional<Pacchetto> Leggi(std::span<const std::uint8_t> dati) {
    // The length test has to stay first: the magic and version tests index the bytes unchecked.
    // The type byte is accepted as it comes, so telling the types apart is left to the caller.
    if (dati.size() < LunghezzaPacchetto || !haMagia(dati, MagiaUDP) || dati[4] != Versione) {
        return std::nullopt;
    }
    Pacchetto p;
    p.Tipo = dati[5];
    p.Sequenza = LeggiU64(dati, 8);
    p.Istante = static_cast<std::int64_t>(LeggiU64(dati, 16));
    p.Banda = LeggiU64(dati, 24);
    p.Periodo = daMillisecondi(LeggiU64(dati, 32));
    return p;
}

std::optional<Conto> LeggiConto(std::span<const std::uint8_t> dati) {
    if (dati.size() < LunghezzaConto || !haMagia(dati, MagiaUDP) || dati[5] != TipoConto) {
        return std::nullopt;
    }
    return Conto{LeggiU64(dati, 8), LeggiU64(dati, 16), LeggiU64(dati, 24), LeggiU64(dati, 32),
                 LeggiU64(dati, 40)};
}

void ScriviConto(const Conto& conto, std::span<std::uint8_t> buffer) {
    assert(buffer.size() >= LunghezzaConto);
    // Clears bytes 6 and 7, which no field covers, so a reused buffer does not send old contents;
    // bytes from 48 on stay untouched.
    std::fill(buffer.begin(), buffer.begin() + LunghezzaConto, std::uint8_t{0});
    scriviMagia(buffer, MagiaUDP);
    buffer[4] = Versione;
    buffer[5] = TipoConto;
    ScriviU64(buffer, 8, conto.Ricevuti);
    ScriviU64(buffer, 16, conto.Attesi);
    ScriviU64(buffer, 24, conto.Disordine);
    ScriviU64(buffer, 32, conto.JitterNs);
    ScriviU64(buffer, 40, conto.Byte);
}

std::optional<IntestazioneLetta> LeggiIntestazione(std::span<const std::uint8_t> dati) {
    if (dati.size() < LunghezzaIntestazione || !haMagia(dati, MagiaTCP) || dati[4] != Versione ||
        (dati[5] != Giu && dati[5] != Su)) {
        return std::nullopt;
    }
    const std::uint64_t ms = LeggiU64(dati, 8);
    // Durations beyond what a signed millisecond count holds are clamped, never wrapped
    // into the negative.
    const auto limite = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    return IntestazioneLetta{
        static_cast<Direzione>(dati[5]),
        std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, limite)))};
}

std::int64_t Differenza(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

double AggiornaJitter(double jitter, std::int64_t differenza) {
    double d = static_cast<double>(differenza);
    if (d < 0) {
        d = -d;
    }
    // A gain of 1/16 smooths single spikes: from 0, a difference of 1600 ns gives 100, and a
    // second one gives 193.75.
    return jitter + (d - jitter) * 0.0625;
}

void Ricezione::Conta(const Pacchetto& p, std::size_t lunghezza, std::int64_t arrivoNs) {
    ++Ricevuti;
    Byte += lunghezza;
    // A repeat of the highest number is not out of order.
    if (p.Sequenza < Massima) {
        ++Disordine;
    } else {
        Massima = p.Sequenza;
    }
    // Transit times carry the unknown offset between the two clocks; only their
    // differences mean anything.
    const std::int64_t transito = Differenza(arrivoNs, p.Istante);
    // Zero stands for "no packet yet", so the first packet only sets the base for the next
    // difference.
    if (TransitoPrecedente != 0) {
        Jitter = AggiornaJitter(Jitter, Differenza(transito, TransitoPrecedente));
    }
    TransitoPrecedente = transito;
}

bool GettoneValido(std::string_view gettone) {
    return !gettone.empty() && gettone.size() <= GettoneMassimo &&
           std::all_of(gettone.begin(), gettone.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

bool ScriviGettone(std::span<std::uint8_t> buffer, std::string_view gettone) {
    // Both tests come before any write, so a refusal leaves the buffer as it was. The length limit
    // of 64 also lets the size fit its single byte.
    if (!GettoneValido(gettone) || buffer.size() < PosizioneGettone + 1 + gettone.size()) {
        return false;
    }
    buffer[PosizioneGettone] = static_cast<std::uint8_t>(gettone.size());
    scriviMagia(buffer.subspan(PosizioneGettone + 1), gettone);
    return true;
}

std::string_view LeggiGettone(std::span<const std::uint8_t> dati) {
    if (dati.size() <= PosizioneGettone) {
        return {};
    }
    const std::size_t n = dati[PosizioneGettone];
    if (n == 0 || dati.size() < PosizioneGettone + 1 + n) {
        return {};
    }
    // The view points into `dati` and copies nothing, so it is valid only as long as that buffer
    // is.
    const std::string_view gettone(
        reinterpret_cast<const char*>(dati.data() + PosizioneGettone + 1), n);
    return GettoneValido(gettone) ? gettone : std::string_view{};
}

}  // namespace protocollo
