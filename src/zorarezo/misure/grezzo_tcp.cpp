#include "zorarezo/misure/grezzo_tcp.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "zorarezo/canale/rete.hpp"
#include "zorarezo/misure/flussi.hpp"

namespace zorarezo {
namespace {

using namespace std::chrono;

// A stream lost before the deadline was broken off; one lost after it had lasted.
rotturaFlusso rotturaSe(const contesto& ctx) {
    const auto adesso = orologio::now();
    return adesso < ctx.scadenza() ? rotturaFlusso(adesso) : std::nullopt;
}

rotturaFlusso scarica(const contesto& ctx, const rete::presa& sock, std::span<std::uint8_t> buffer,
                      std::atomic<std::int64_t>& contatore, const impostazioni& imp) {
    const auto limite = ctx.scadenza() + imp.graziaFlusso;
    while (!ctx.finito()) {
        const auto e = rete::scartaQualcosa(sock, buffer, limite);
        contatore.fetch_add(e.byte, std::memory_order_relaxed);
        if (e.fine || !e.errore.empty()) return rotturaSe(ctx);
    }
    return std::nullopt;
}

// The server counts what reached it on this connection. Only that connection's own bytes
// are corrected: the shared counter holds every stream's.
void contoDiChiusura(const rete::presa& sock, std::int64_t propri,
                     std::atomic<std::int64_t>& contatore, const impostazioni& imp) {
    std::uint8_t conto[protocollo::LunghezzaContoChiusura];
    const auto e = rete::leggiEsatti(sock, conto, orologio::now() + imp.attesaConto);
    if (!e.errore.empty()) return;
    const auto ricevuti = static_cast<std::int64_t>(protocollo::LeggiU64(conto, 0));
    if (ricevuti > 0 && ricevuti < propri) {
        contatore.fetch_sub(propri - ricevuti, std::memory_order_relaxed);
    }
}

// The connection's part in the acknowledged progress, from the first byte of payload to
// the end of the writing: what the peer acknowledges while the closing count is awaited
// was written before the deadline but did not arrive by then.
class progressoFlusso {
  public:
    progressoFlusso(avanzamentoInvio* a, const rete::presa& sock) : a_(a), sock_(sock) {
        if (a_ == nullptr) return;
        f_ = a_->nuovoFlusso();
        a_->collega(f_, sock_.fd());
    }
    ~progressoFlusso() { fine(); }
    progressoFlusso(const progressoFlusso&) = delete;
    progressoFlusso& operator=(const progressoFlusso&) = delete;

    // Counted before the write: the bound on what the peer can have acknowledged must not
    // lag behind a write in progress.
    void offerti(std::int64_t n) {
        if (a_ != nullptr) a_->consegnati(f_, n);
    }
    void fine() {
        if (a_ != nullptr) a_->scollega(f_, sock_.fd());
        a_ = nullptr;
    }

  private:
    avanzamentoInvio* a_;
    const rete::presa& sock_;
    avanzamentoInvio::flusso f_ = 0;
};

rotturaFlusso invia(const contesto& ctx, const rete::presa& sock,
                    std::span<const std::uint8_t> buffer, std::atomic<std::int64_t>& contatore,
                    avanzamentoInvio* avanzamento, const impostazioni& imp) {
    const auto limite = ctx.scadenza() + imp.graziaFlusso;
    progressoFlusso progresso(avanzamento, sock);
    std::int64_t propri = 0;
    while (!ctx.finito()) {
        progresso.offerti(static_cast<std::int64_t>(buffer.size()));
        const auto e = rete::scriviTutto(sock, buffer, limite);
        contatore.fetch_add(e.byte, std::memory_order_relaxed);
        propri += e.byte;
        if (!e.errore.empty()) return rotturaSe(ctx);
    }
    progresso.fine();
    contoDiChiusura(sock, propri, contatore, imp);
    return std::nullopt;
}

}  // namespace

rotturaFlusso flussoTCP(const contesto& ctx, const std::string& indirizzo, protocollo::Direzione d,
                        std::chrono::nanoseconds durata, std::atomic<std::int64_t>& contatore,
                        std::span<std::uint8_t> buffer, const impostazioni& imp,
                        avanzamentoInvio* avanzamento) {
    const auto limiteConnessione =
        std::min(ctx.scadenza(), orologio::now() + imp.connessioneGrezza);
    auto c = rete::connettiTCP(indirizzo, limiteConnessione, imp.via);
    // A stream that never connected never lasted, whenever the attempt gave up.
    if (!c.sock.valida()) return std::min(orologio::now(), ctx.scadenza());
    rete::senzaRitardo(c.sock);
    const auto intestazione = protocollo::Intestazione(d, durata);
    if (!rete::scriviTutto(c.sock, intestazione, ctx.scadenza() + imp.graziaFlusso)
             .errore.empty()) {
        return std::min(orologio::now(), ctx.scadenza());
    }
    if (d == protocollo::Giu) return scarica(ctx, c.sock, buffer, contatore, imp);
    return invia(ctx, c.sock, buffer, contatore, avanzamento, imp);
}

esitoTrasferimento misuraTCP(const std::string& indirizzo, const parametriTest& p, uscita& out,
                             const impostazioni& imp) {
    const auto d = p.d == direzione::su ? protocollo::Su : protocollo::Giu;
    const auto durata = durataTest(p.secondi);
    // Upload streams share one payload of zeros that only the kernel reads. Download
    // streams each receive into their own part of the same size in all, so that no two
    // receives ever write one byte and the whole still stays in the processor's cache (a
    // megabyte per stream costs a sixth more processor per gigabyte).
    const std::size_t parte = std::max(
        imp.bufferTrasferimento / static_cast<std::size_t>(std::max<std::int64_t>(p.flussi, 1)),
        std::min<std::size_t>(imp.bufferTrasferimento, 64 << 10));
    std::vector<std::uint8_t> carico(d == protocollo::Su ? imp.bufferTrasferimento : 0, 0);
    const corpoFlusso flusso = [&](const contesto& ctx, std::atomic<std::int64_t>& contatore,
                                   avanzamentoInvio& avanzamento) {
        std::vector<std::uint8_t> ricevuti(d == protocollo::Giu ? parte : 0);
        return flussoTCP(ctx, indirizzo, d, durata, contatore,
                         d == protocollo::Giu ? std::span(ricevuti) : std::span(carico), imp,
                         &avanzamento);
    };
    return eseguiFlussi(p, flusso, out, imp);
}

}  // namespace zorarezo
