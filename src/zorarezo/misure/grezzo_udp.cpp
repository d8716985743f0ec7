#include "zorarezo/misure/grezzo_udp.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "protocollo/cadenza.hpp"
#include "protocollo/orologio.hpp"
#include "protocollo/protocollo.hpp"
#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/statistiche.hpp"
#include "zorarezo/base/ticker.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/misure/trasferimento.hpp"

namespace zorarezo {
namespace {

using namespace std::chrono;
using protocollo::Pacchetto;

// A slot of a received batch: the server's datagrams are far shorter; a longer one is
// read in part, enough for its header, and counted at its whole length.
constexpr std::size_t PostoRicezione = 2048;

// Reads until the probe's own reply or its deadline. A late reply to an earlier probe is
// dropped here instead of being taken for this probe's, which would put every later probe
// one reply behind.
bool attendiRisposta(const rete::presa& sock, std::span<std::uint8_t> ricevuti,
                     std::uint64_t sequenza, orologio::time_point scadenza) {
    for (;;) {
        const auto e = rete::leggiDatagramma(sock, ricevuti, scadenza);
        if (!e.errore.empty()) return false;
        const auto p = protocollo::Leggi(ricevuti.first(static_cast<std::size_t>(e.byte)));
        if (p && p->Sequenza == sequenza) return true;
    }
}

esitoUDP scaricaUDP(const rete::presa& sock, std::span<std::uint8_t> pacchetto, std::uint64_t bit,
                    std::int64_t secondi, orologio::time_point fine, const impostazioni& imp) {
    Pacchetto{protocollo::TipoGiu, 0, 0, bit, durataTest(secondi)}.Scrivi(pacchetto);
    if (const auto e = rete::scriviDatagramma(sock, pacchetto); !e.errore.empty()) {
        return {0, 0, 0, 0, e.errore};
    }
    // Many datagrams a call at high rates; each keeps the kernel's time of its arrival,
    // since the whole batch reaches this loop at one moment.
    rete::marcaArrivi(sock);
    std::vector<std::uint8_t> ricevuti(protocollo::LottoMassimo * PostoRicezione);
    std::vector<rete::arrivo> arrivi(protocollo::LottoMassimo);
    protocollo::Ricezione c;
    const auto scadenza = fine + imp.attesaEco;  // the same moment for every read
    while (orologio::now() < fine) {
        const auto e = rete::leggiDatagrammi(sock, ricevuti, PostoRicezione, arrivi, scadenza);
        if (!e.errore.empty()) break;
        contaArrivi(c, ricevuti, PostoRicezione, std::span(arrivi).first(e.quanti),
                    protocollo::unixNs());
    }
    const auto f = componi(c.Massima + 1, c.Ricevuti, c.Byte, secondi, c.Jitter);
    return {f.mbit, f.perdita, f.jitter, c.Disordine, {}, bit > 0 && c.Ricevuti == 0};
}

// Up to three end packets, one second apart, each asking for the server's counts.
std::optional<protocollo::Conto> chiediConto(const rete::presa& sock,
                                             std::span<std::uint8_t> pacchetto,
                                             const impostazioni& imp) {
    Pacchetto{protocollo::TipoFine, 0, 0, 0, nanoseconds(0)}.Scrivi(pacchetto);
    for (int tentativo = 0; tentativo < 3; ++tentativo) {
        if (!rete::scriviDatagramma(sock, pacchetto).errore.empty()) return std::nullopt;
        std::array<std::uint8_t, 128> risposta{};
        const auto e = rete::leggiDatagramma(sock, risposta, orologio::now() + imp.attesaEco);
        if (!e.errore.empty()) continue;
        if (auto conto = protocollo::LeggiConto(
                std::span(risposta).first(static_cast<std::size_t>(e.byte)))) {
            return conto;
        }
    }
    return std::nullopt;
}

esitoUDP caricaUDP(const rete::presa& sock, std::span<std::uint8_t> pacchetto, std::uint64_t bit,
                   std::int64_t secondi, orologio::time_point fine, const impostazioni& imp) {
    const std::uint64_t perTick = protocollo::PacchettiPerTick(bit);
    // A burst normally lasts well under a tick; this only stops one that a rate beyond
    // any link would make endless.
    const auto limiteRaffica = fine + imp.attesaEco;
    std::uint64_t inviatiPrima = 0;  // the burst's first sequence number
    // A tick's burst leaves in a few calls: each slot is the packet, token included, and
    // only the header is written again before the slot leaves.
    const std::size_t l = pacchetto.size();
    std::vector<std::uint8_t> lotto(protocollo::LottoMassimo * l);
    for (std::size_t i = 0; i < protocollo::LottoMassimo; ++i) {
        std::copy(pacchetto.begin(), pacchetto.end(),
                  lotto.begin() + static_cast<std::ptrdiff_t>(i * l));
    }
    const auto prepara = [&](std::uint64_t primo, std::size_t quanti) {
        for (std::size_t i = 0; i < quanti; ++i) {
            Pacchetto{protocollo::TipoSu, inviatiPrima + primo + i, protocollo::unixNs(), 0,
                      nanoseconds(0)}
                .Scrivi(std::span(lotto).subspan(i * l, l));
        }
    };
    const auto manda = [&](std::size_t dal, std::size_t quanti, protocollo::Modo modo) {
        return rete::scriviDatagrammi(sock, std::span(lotto).subspan(dal * l, quanti * l), l, modo);
    };
    const auto inTempo = [&] { return orologio::now() < limiteRaffica; };
    std::uint64_t inviati = 0;
    auto modo = protocollo::Modo::Segmenti;
    ticker battiti(protocollo::TickInvio);
    while (orologio::now() < fine) {
        battiti.attendi();
        inviatiPrima = inviati;
        const auto r = protocollo::MandaRaffica(perTick, modo, prepara, manda, inTempo);
        inviati += r.Presi;
        if (r.Motivo != protocollo::Intoppo::Nessuno) {
            return {0, 0, 0, 0, rete::erroreScrittura(r.Codice)};
        }
    }
    const auto conto = chiediConto(sock, pacchetto, imp);
    if (!conto) return {0, 0, 0, 0, "the server did not send back the packet count"};
    const auto f = componi(inviati, conto->Ricevuti, conto->Byte, secondi,
                           static_cast<double>(conto->JitterNs));
    return {f.mbit, f.perdita, f.jitter, conto->Disordine, {}};
}

}  // namespace

esitoEco latenzaUDP(const canaleGrezzo& canale, std::int64_t sonde, const impostazioni& imp) {
    auto c = rete::connettiUDP(canale.indirizzo, orologio::now() + imp.connessioneGrezza, imp.via);
    if (!c.sock.valida()) return {{}, c.errore};
    std::vector<std::uint8_t> invio(protocollo::LunghezzaDatagramma, 0);
    // Written once: the packet encoder leaves the padding alone.
    protocollo::ScriviGettone(invio, canale.gettone);
    std::vector<std::uint8_t> ricevuti(protocollo::LunghezzaDatagramma, 0);
    esitoEco esito;
    for (std::int64_t i = 0; i < sonde; ++i) {
        const auto sequenza = static_cast<std::uint64_t>(i);
        Pacchetto{protocollo::TipoPing, sequenza, 0, 0, nanoseconds(0)}.Scrivi(invio);
        const auto inizio = orologio::now();
        if (const auto e = rete::scriviDatagramma(c.sock, invio); !e.errore.empty()) {
            esito.errore = e.errore;
            return esito;
        }
        if (!attendiRisposta(c.sock, ricevuti, sequenza, orologio::now() + imp.attesaEco)) {
            continue;
        }
        esito.campioni.push_back(millisecondiCampione(orologio::now() - inizio));
        std::this_thread::sleep_for(imp.pausaEco);
    }
    if (esito.campioni.empty()) esito.errore = "no answer to the echo packets";
    return esito;
}

void contaArrivi(protocollo::Ricezione& c, std::span<const std::uint8_t> buffer, std::size_t posto,
                 std::span<const rete::arrivo> arrivi, std::int64_t adessoNs) {
    for (std::size_t i = 0; i < arrivi.size(); ++i) {
        const auto& a = arrivi[i];
        const auto dati = buffer.subspan(i * posto, std::min(a.lunghezza, posto));
        if (const auto p = protocollo::Leggi(dati)) {
            c.Conta(*p, a.lunghezza, a.istanteNs != 0 ? a.istanteNs : adessoNs);
        }
    }
}

figureUDP componi(std::uint64_t attesi, std::uint64_t ricevuti, std::uint64_t byte,
                  std::int64_t secondi, double jitterNs) {
    figureUDP f;
    f.jitter = jitterNs / 1'000'000;
    f.mbit = static_cast<double>(byte) * 8 / static_cast<double>(secondi) / 1'000'000;
    if (attesi > 0 && ricevuti <= attesi) {
        f.perdita = static_cast<double>(attesi - ricevuti) / static_cast<double>(attesi) * 100;
    }
    return f;
}

esitoUDP misuraUDP(direzione d, const canaleGrezzo& canale, std::int64_t banda,
                   std::int64_t secondi, const impostazioni& imp) {
    // A negative rate would wrap into an endless burst, and no duration leaves the rate
    // undefined: both are refused rather than measured.
    if (banda < 0) return {0, 0, 0, 0, "the rate must be 0 Mbit/s or more"};
    if (secondi < 1) return {0, 0, 0, 0, "the test must last at least 1 second"};
    auto c = rete::connettiUDP(canale.indirizzo, orologio::now() + imp.connessioneGrezza, imp.via);
    if (!c.sock.valida()) return {0, 0, 0, 0, c.errore};
    const auto fine = contesto::tra(durataTest(secondi)).scadenza();
    std::vector<std::uint8_t> pacchetto(protocollo::LunghezzaDatagramma, 0);
    protocollo::ScriviGettone(pacchetto, canale.gettone);
    const std::uint64_t bit = static_cast<std::uint64_t>(banda) * 1'000'000;
    if (d == direzione::giu) return scaricaUDP(c.sock, pacchetto, bit, secondi, fine, imp);
    return caricaUDP(c.sock, pacchetto, bit, secondi, fine, imp);
}

}  // namespace zorarezo
