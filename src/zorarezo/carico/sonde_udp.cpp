#include "zorarezo/carico/sonde_udp.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "protocollo/protocollo.hpp"
#include "zorarezo/base/statistiche.hpp"
#include "zorarezo/canale/rete.hpp"

namespace zorarezo {
namespace {

struct inVolo {
    std::uint64_t sequenza;
    orologio::time_point partita;
    bool risposta = false;
};

class sondatore {
  public:
    sondatore(const rete::presa& sock, std::span<std::uint8_t> invio, const finestraSonde& f,
              const impostazioni& imp, const std::function<orologio::time_point()>& ora)
        : ora_(ora),
          sock_(sock),
          invio_(invio),
          f_(f),
          passo_(std::max(imp.periodoSonda, std::chrono::milliseconds(1))),
          attesa_(imp.attesaSonda),
          prossima_(f.inizio) {}

    campioniCarico esegui(std::stop_token fermo) {
        std::vector<std::uint8_t> ricevuti(2048);
        for (;;) {
            if (fermo.stop_requested()) break;
            const auto adesso = ora_();
            scadute(adesso);
            if (adesso >= f_.fine && volo_.empty()) break;
            if (adesso < f_.fine && adesso >= prossima_) {
                invia(adesso);
                continue;
            }
            const auto e = rete::leggiDatagramma(sock_, ricevuti, reale(termine(adesso)));
            if (e.errore.empty()) {
                registra(std::span(ricevuti).first(static_cast<std::size_t>(e.byte)));
            } else if (const auto t = termine(adesso); ora_() < t) {
                // Not a time-out (a refused earlier datagram, say): wait as a read would
                // have, rather than spin on the error.
                attendiOFerma(fermo, reale(t));
            }
        }
        return std::move(esito_);
    }

  private:
    void invia(orologio::time_point adesso) {
        protocollo::Pacchetto{protocollo::TipoPing, sequenza_, 0, 0, {}}.Scrivi(invio_);
        // A datagram the system refuses to send is a probe without an answer.
        rete::scriviDatagramma(sock_, invio_);
        volo_.push_back({sequenza_++, ora_()});
        // Ticks missed by a late wake-up are skipped, not made up in a burst.
        while (prossima_ <= adesso) prossima_ += passo_;
    }

    void registra(std::span<const std::uint8_t> dati) {
        const auto p = protocollo::Leggi(dati);
        if (!p || p->Tipo != protocollo::TipoPing) return;
        const auto arrivo = ora_();
        for (auto& v : volo_) {
            if (v.sequenza != p->Sequenza || v.risposta) continue;
            v.risposta = true;
            esito_.propri.push_back(millisecondiCampione(arrivo - v.partita));
            ++esito_.inviate;
            return;
        }
    }

    // Answered probes leave the front; unanswered ones leave it once their limit is past.
    void scadute(orologio::time_point adesso) {
        while (!volo_.empty()) {
            const auto& v = volo_.front();
            if (!v.risposta) {
                if (adesso - v.partita < attesa_) return;
                ++esito_.inviate;
                ++esito_.perse;
            }
            volo_.pop_front();
        }
    }

    // A moment read from `ora_` as a deadline of the steady clock the waits use.
    orologio::time_point reale(orologio::time_point t) const {
        const auto adesso = ora_();
        return t <= adesso ? orologio::now() : orologio::now() + (t - adesso);
    }

    // The next moment something is due: a probe to send or one to give up on.
    orologio::time_point termine(orologio::time_point adesso) const {
        auto t = adesso < f_.fine ? prossima_ : orologio::time_point::max();
        for (const auto& v : volo_) {
            if (!v.risposta) {
                t = std::min(t, v.partita + attesa_);
                break;
            }
        }
        // A lower bound on how often the stop flag is looked at.
        return std::min(t, adesso + passo_);
    }

    const std::function<orologio::time_point()>& ora_;
    const rete::presa& sock_;
    std::span<std::uint8_t> invio_;
    const finestraSonde& f_;
    const orologio::duration passo_;
    const orologio::duration attesa_;
    orologio::time_point prossima_;
    std::uint64_t sequenza_ = 0;
    std::deque<inVolo> volo_;
    campioniCarico esito_;
};

}  // namespace

campioniCarico sondeUDP(const canaleGrezzo& canale, const finestraSonde& f, std::stop_token fermo,
                        const impostazioni& imp, const std::function<orologio::time_point()>& ora) {
    auto c = rete::connettiUDP(canale.indirizzo,
                               std::min(f.fine, orologio::now() + imp.connessioneGrezza), imp.via);
    if (!c.sock.valida()) return {};
    std::vector<std::uint8_t> invio(std::max(imp.lunghezzaSonda, protocollo::LunghezzaPacchetto),
                                    0);
    // Written once: the packet encoder leaves the padding alone.
    protocollo::ScriviGettone(invio, canale.gettone);
    if (attendiOFerma(fermo, f.inizio)) return {};
    return sondatore(c.sock, invio, f, imp, ora).esegui(fermo);
}

}  // namespace zorarezo
