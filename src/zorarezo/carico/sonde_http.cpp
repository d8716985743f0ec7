#include "zorarezo/carico/sonde_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorarezo/canale/profilo_http.hpp"
#include "zorarezo/canale/ritrasmissioni.hpp"
#include "zorarezo/carico/conto_ritrasmissioni.hpp"

namespace zorarezo {
namespace {

using namespace std::chrono;

struct liberaFacile {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using facile = std::unique_ptr<CURL, liberaFacile>;

struct liberaMulti {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Enough for every probe a 1 s limit lets pile up at 100 ms intervals; more would only
// mean a server that stalls every connection.
constexpr std::size_t massimoEstranee = 16;
// Pings go every step whatever came back, so as many are in flight as the queue's delay
// spans steps; a 1 s limit at 20 ms steps needs 50. More would only mean a stalled server.
constexpr std::size_t massimoPropri = 64;

std::size_t scarta(char*, std::size_t dimensione, std::size_t quanti, void*) {
    return dimensione * quanti;
}

int presaAperta(void* conto, curl_socket_t presa, curlsocktype tipo) {
    if (tipo == CURLSOCKTYPE_IPCXN) {
        static_cast<contoRitrasmissioni*>(conto)->aperta(static_cast<rete::maniglia>(presa));
    }
    return CURL_SOCKOPT_OK;
}

int chiudiPresa(void* conto, curl_socket_t presa) {
    const auto p = static_cast<rete::maniglia>(presa);
    static_cast<contoRitrasmissioni*>(conto)->chiusa(p);
    rete::presa(p).chiudi();
    return 0;
}

// The client's HTTP profile with the probe's own limit. A redirect is not followed: its
// answer is already the round trip being timed.
facile nuovaSonda(const std::string& url, bool insicuro, milliseconds limite, bool estranea,
                  contoRitrasmissioni& conto, const impostazioni& imp,
                  guardiaConnessioni& guardia) {
    facile f(curl_easy_init());
    if (!f) return f;
    CURL* c = f.get();
    const long ms = std::max<long>(static_cast<long>(limite.count()), 1);
    profiloHTTP(c, insicuro, imp, guardia);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, scarta);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only to watch each connection's resend counter from its first segment to its close;
    // nothing of what goes on the wire changes.
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, presaAperta);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &conto);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, chiudiPresa);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &conto);
    if (estranea) {
        // A connection of its own, closed after the answer, with a full handshake: a
        // resumed TLS session would hide half of what is being timed.
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    return f;
}

curl_off_t microsecondi(CURL* c, CURLINFO quale) {
    curl_off_t us = 0;
    curl_easy_getinfo(c, quale, &us);
    return us;
}

// From one stage's end to another's, in whole microseconds as milliseconds, like every
// other latency sample.
double tratto(CURL* c, CURLINFO da, CURLINFO a) {
    return static_cast<double>(microsecondi(c, a) - microsecondi(c, da)) / 1000.0;
}

class sondatoreHTTP {
  public:
    sondatoreHTTP(std::string url, bool insicuro, const finestraSonde& f, const impostazioni& imp)
        : url_(std::move(url)),
          insicuro_(insicuro),
          imp_(imp),
          f_(f),
          passo_(std::max(imp.periodoSonda, milliseconds(1))),
          passoEstranee_(std::max(imp.periodoSondaEstranea, milliseconds(1))),
          attesa_(imp.attesaSonda),
          multi_(curl_multi_init()),
          prossimaPropria_(f.inizio),
          prossimaEstranea_(f.inizio) {
        esito_.estranee = true;
        // Idle connections of the pool stay open between pings.
        if (multi_) {
            curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS,
                              static_cast<long>(massimoPropri + massimoEstranee));
        }
    }

    ~sondatoreHTTP() {
        // Probes still in flight at a stop: detached and closed without waiting.
        for (auto& p : propriInVolo_) curl_multi_remove_handle(multi_.get(), p.get());
        for (auto& e : estranee_) curl_multi_remove_handle(multi_.get(), e.get());
    }

    campioniCarico esegui(std::stop_token fermo) {
        if (!multi_) return {};
        for (;;) {
            if (fermo.stop_requested()) break;
            const auto adesso = orologio::now();
            if (adesso >= f_.fine && propriInVolo_.empty() && estranee_.empty()) break;
            if (adesso < f_.fine) avvia(adesso);
            int attivi = 0;
            curl_multi_perform(multi_.get(), &attivi);
            concluse();
            const auto attesa = duration_cast<milliseconds>(termine(adesso) - orologio::now());
            curl_multi_poll(
                multi_.get(), nullptr, 0,
                static_cast<int>(std::clamp<milliseconds::rep>(attesa.count(), 0, passo_.count())),
                nullptr);
        }
        return std::move(esito_);
    }

  private:
    void avvia(orologio::time_point adesso) {
        if (adesso >= prossimaPropria_) {
            // On the step's grid, whatever the earlier pings are doing: a late loop skips
            // the steps it missed rather than bunching them.
            while (prossimaPropria_ <= adesso) prossimaPropria_ += passo_;
            avviaPropria();
        }
        if (adesso >= prossimaEstranea_) {
            while (prossimaEstranea_ <= adesso) prossimaEstranea_ += passoEstranee_;
            if (estranee_.size() >= massimoEstranee) return;
            auto e = nuovaSonda(url_, insicuro_, attesa_, true, conto_, imp_, guardia_);
            if (e && curl_multi_add_handle(multi_.get(), e.get()) == CURLM_OK) {
                estranee_.push_back(std::move(e));
            }
        }
    }

    // A ping on an idle kept-alive connection of the pool, or on a new one when every one
    // is busy: the pool grows only as far as the pings in flight need.
    void avviaPropria() {
        if (propriInVolo_.size() >= massimoPropri) return;
        facile p;
        if (!pronte_.empty()) {
            p = std::move(pronte_.back());
            pronte_.pop_back();
        } else {
            p = nuovaSonda(url_, insicuro_, attesa_, false, conto_, imp_, guardia_);
        }
        if (p && curl_multi_add_handle(multi_.get(), p.get()) == CURLM_OK) {
            propriInVolo_.push_back(std::move(p));
        }
    }

    void concluse() {
        int restanti = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_.get(), &restanti)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* c = m->easy_handle;
            long stato = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &stato);
            const bool risposta = m->data.result == CURLE_OK && stato > 0;
            // Read for every probe: the next one on the same connection counts from here.
            const auto ripresa = ritrasmessa(c);
            const bool ripetuta = risposta && ripresa.value_or(false);
            if (risposta && ripresa) {
                esito_.ritrasmesse = esito_.ritrasmesse.value_or(0) + (ripetuta ? 1 : 0);
            }
            ++esito_.inviate;
            if (!risposta || ripetuta) ++esito_.perse;
            curl_multi_remove_handle(multi_.get(), c);
            const auto propria = std::find_if(propriInVolo_.begin(), propriInVolo_.end(),
                                              [c](const facile& p) { return p.get() == c; });
            if (propria != propriInVolo_.end()) {
                // From the request to the answer's first byte: a connection the pool opened
                // for this ping does not count in its round trip.
                if (risposta && !ripetuta) {
                    esito_.propri.push_back(
                        tratto(c, CURLINFO_PRETRANSFER_TIME_T, CURLINFO_STARTTRANSFER_TIME_T));
                }
                pronte_.push_back(std::move(*propria));
                propriInVolo_.erase(propria);
                continue;
            }
            if (risposta && !ripetuta) estranea(c);
            std::erase_if(estranee_, [c](const facile& e) { return e.get() == c; });
        }
        conto_.dimenticaChiuse();
    }

    // Whether the exchange that just ended needed TCP to resend a segment (nullopt when the
    // system does not tell). Such a probe timed a resend timer (200 ms at least), not the
    // queue, so it counts as lost, as ping's lost packets and the echo probes' do. Read
    // before the handle leaves the multi handle: libcurl stops reporting its connection then.
    std::optional<bool> ritrasmessa(CURL* c) {
        curl_socket_t presa = CURL_SOCKET_BAD;
        curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &presa);
        long porta = 0;
        curl_easy_getinfo(c, CURLINFO_LOCAL_PORT, &porta);
        const auto m =
            presa == CURL_SOCKET_BAD ? rete::nessuna : static_cast<rete::maniglia>(presa);
        const auto [prima, dopo] = conto_.sonda(m, porta);
        if (!prima || !dopo) return std::nullopt;
        return rete::ritrasmessa(prima, dopo);
    }

    void estranea(CURL* c) {
        esito_.connessione.push_back(
            tratto(c, CURLINFO_NAMELOOKUP_TIME_T, CURLINFO_CONNECT_TIME_T));
        // Only https has a handshake; libcurl leaves its time at 0 otherwise.
        if (microsecondi(c, CURLINFO_APPCONNECT_TIME_T) > 0) {
            esito_.cifratura.push_back(
                tratto(c, CURLINFO_CONNECT_TIME_T, CURLINFO_APPCONNECT_TIME_T));
        }
        esito_.richiesta.push_back(
            tratto(c, CURLINFO_PRETRANSFER_TIME_T, CURLINFO_STARTTRANSFER_TIME_T));
    }

    orologio::time_point termine(orologio::time_point adesso) const {
        auto t = adesso + passo_;
        if (adesso < f_.fine) {
            t = std::min(t, prossimaPropria_);
            t = std::min(t, prossimaEstranea_);
        }
        return t;
    }

    std::string url_;
    bool insicuro_;
    const impostazioni& imp_;
    const finestraSonde& f_;
    const milliseconds passo_;
    const milliseconds passoEstranee_;
    const milliseconds attesa_;
    guardiaConnessioni guardia_;  // before the handles, which call into it until they go
    // Before the multi handle: closing it closes the connections it keeps, through the
    // callback that reports to this.
    contoRitrasmissioni conto_;
    std::unique_ptr<CURLM, liberaMulti> multi_;
    std::vector<facile> propriInVolo_;
    std::vector<facile> pronte_;  // handles whose ping is done, their connections kept
    std::vector<facile> estranee_;
    orologio::time_point prossimaPropria_;
    orologio::time_point prossimaEstranea_;
    campioniCarico esito_;
};

}  // namespace

campioniCarico sondeHTTP(std::string_view server, bool insicuro, const finestraSonde& f,
                         std::stop_token fermo, const impostazioni& imp) {
    if (attendiOFerma(fermo, f.inizio)) return {};
    return sondatoreHTTP(std::string(server) + "/retemetro/ping", insicuro, f, imp).esegui(fermo);
}

}  // namespace zorarezo
