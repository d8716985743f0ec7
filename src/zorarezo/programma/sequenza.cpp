#include "zorarezo/programma/sequenza.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorarezo/canale/informazioni.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/canale/url.hpp"
#include "zorarezo/carico/carico.hpp"
#include "zorarezo/misure/grezzo_tcp.hpp"
#include "zorarezo/misure/grezzo_udp.hpp"
#include "zorarezo/misure/latenza_http.hpp"
#include "zorarezo/misure/misure.hpp"
#include "zorarezo/misure/monitor.hpp"
#include "zorarezo/misure/trasferimento_http.hpp"
#include "zorarezo/programma/accesso_opzioni.hpp"
#include "zorarezo/programma/errore.hpp"
#include "zorarezo/programma/limiti.hpp"
#include "zorarezo/programma/opzioni.hpp"
#include "zorarezo/programma/scelta.hpp"
#include "zorarezo/programma/versione.hpp"
#include "zorarezo/resa/json.hpp"
#include "zorarezo/resa/rapporto.hpp"
#include "zorarezo/resa/timbro.hpp"

namespace zorarezo {
namespace {

struct esecuzione {
    const opzioni& o;
    uscite u;
    const ambiente& amb;
    const impostazioni& imp;
    risultato r;
    canaleGrezzo grezzo;
    double medianaRiposo = 0;              // ms, what the loaded latency is compared with
    std::string indirizzoInfo;             // the IP address the information request reached
    const sceltaServer* scelta = nullptr;  // the server came from a fleet list
};

std::int64_t flussiAutomatici(std::int64_t processori) {
    return std::min<std::int64_t>(std::max<std::int64_t>(processori, 4), 32);
}

// Each way out names the option of this program (the client's "-", a watcher's "--").
std::string consiglioCertificato(std::string_view trattino) {
    const std::string t(trattino);
    return "hint: trust this server with " + t + "cacert FILE, " + t +
           "pin sha256//BASE64 (the pin= of its start line) or " + t + "insecure (no check)";
}

// A server chosen from a fleet list answered a moment ago, when it was confirmed: that
// answer serves the run.
std::int64_t chiediInformazioni(esecuzione& e) {
    const auto esito =
        e.scelta != nullptr ? e.scelta->info : chiediInfo(e.o.server, e.o.insicuro, e.imp);
    if (!esito.errore.empty() && esito.certificato) {
        errore(e.u.err, "cannot reach %s: %v", {std::string_view(e.o.server), esito.errore},
               consiglioCertificato(e.amb.trattino));
    }
    if (!esito.errore.empty()) {
        errore(e.u.err, "cannot reach %s: %v", {std::string_view(e.o.server), esito.errore});
    }
    e.r.Nodo = esito.info.nodo;
    e.r.TuoIP = esito.info.tuoIP;
    e.grezzo.gettone = esito.info.gettone;
    e.indirizzoInfo = esito.indirizzo;
    rispettaLimiti(e.o, esito.info, e.u.err, e.amb.trattino);
    return esito.info.portaGrezza;
}

// Only a raw port that accepts a TCP connection is used; in modes tcp and udp a silent
// one ends the run, elsewhere HTTP takes over without a word. Without a host there is
// nothing to probe: an empty host would make the probe reach this very machine. The
// probe goes to the address the information came from, not to a second lookup of the
// name that might give another; messages still name the host as the user wrote it.
void decidiCanale(esecuzione& e, std::int64_t porta) {
    if (e.o.modo == "http" || porta <= 0) return;
    const std::string host = ospite(e.o.server);
    const std::string candidato =
        rete::unisci(e.indirizzoInfo.empty() ? host : e.indirizzoInfo, porta);
    if (!host.empty() && raggiungibile(candidato, e.imp)) {
        e.grezzo.indirizzo = candidato;
        return;
    }
    if (e.o.modo == "tcp" || e.o.modo == "udp") {
        errore(e.u.err, "port %d on %s does not answer: there is probably a firewall in between",
               {porta, std::string_view(host)});
    }
}

// UDP echo first; its error does not matter, only whether any sample came back.
void misuraLatenza(esecuzione& e) {
    std::vector<double> campioni;
    if (e.grezzo.usato()) campioni = latenzaUDP(e.grezzo, 25, e.imp).campioni;
    if (campioni.empty()) campioni = latenzaHTTP(e.o.server, e.o.insicuro, e.imp);
    const auto s = statisticheLatenza(campioni);
    e.medianaRiposo = percentile(campioni, 0.5);
    e.r.LatenzaMin = s.minimo;
    e.r.LatenzaMed = s.media;
    e.r.LatenzaP95 = s.p95;
    e.r.Jitter = s.jitter;
    if (!e.o.json) rigaLatenza(e.u.out, s.minimo, s.media, s.p95, s.jitter);
}

esitoUDP direzioneUDP(esecuzione& e, direzione d) {
    auto esito = misuraUDP(d, e.grezzo, e.o.banda, e.o.tempo, e.imp);
    if (!esito.errore.empty()) errore(e.u.err, "UDP test failed: %v", {esito.errore});
    if (!e.o.json) rigaUDP(e.u.out, d, esito.mbit, esito.perdita, esito.disordine, esito.jitter);
    return esito;
}

// Only the download's jitter is kept in the record; the upload's is printed, not stored.
void provaUDP(esecuzione& e) {
    if (!e.o.json) rigaIntestazioneUDP(e.u.out, e.o.banda);
    if (!e.o.soloUpload) {
        const auto giu = direzioneUDP(e, direzione::giu);
        if (giu.nienteArrivato) e.r.Interrotte.push_back({direzione::giu, std::nullopt});
        e.r.Download = giu.mbit;
        e.r.PerditaGiu = giu.perdita;
        e.r.JitterUDP = giu.jitter;
    }
    if (!e.o.soloDownload) {
        const auto su = direzioneUDP(e, direzione::su);
        e.r.Upload = su.mbit;
        e.r.PerditaSu = su.perdita;
    }
    e.r.Modo = "udp";
}

esitoTrasferimento carica(esecuzione& e, direzione d) {
    const parametriTest p{d, e.r.Flussi, e.o.tempo, e.o.riscaldamento, e.o.json, e.amb.console};
    if (e.grezzo.usato()) return misuraTCP(e.grezzo.indirizzo, p, e.u.out, e.imp);
    return misura(e.o.server, p, e.o.insicuro, e.u.out, e.imp);
}

// With -loaded the probes run beside the load on the same channel and are stopped the
// moment it ends; their line follows the direction's final line.
esitoTrasferimento capacita(esecuzione& e, direzione d) {
    if (!e.o.carico) return carica(e, d);
    sondaggio sonde({e.grezzo, e.o.server, e.o.insicuro},
                    finestraPer(orologio::now(), e.o.tempo, taglioRiscaldamento(e.o.riscaldamento)),
                    e.imp);
    const auto esito = carica(e, d);
    const auto campioni = sonde.concludi();
    // Probes lost because the server went away grade the server's absence, not the line.
    if (campioni.inviate > 0 && !esito.interrotto) {
        const auto f = riassumiCarico(campioni, e.medianaRiposo);
        (d == direzione::giu ? e.r.CaricoGiu : e.r.CaricoSu) = f;
        if (!e.o.json) rigaCarico(e.u.out, f);
    }
    return esito;
}

// The two directions one after the other, never at once.
void provaCapacita(esecuzione& e) {
    if (!e.o.soloUpload) {
        const auto giu = capacita(e, direzione::giu);
        e.r.Download = giu.mbit;
        e.r.ByteGiu = giu.byte;
        if (giu.interrotto) e.r.Interrotte.push_back({direzione::giu, giu.interrotto});
    }
    if (!e.o.soloDownload) {
        const auto su = capacita(e, direzione::su);
        e.r.Upload = su.mbit;
        e.r.ByteSu = su.byte;
        if (su.interrotto) e.r.Interrotte.push_back({direzione::su, su.interrotto});
    }
    e.r.Avvertenza = avvertenza(e.r, e.amb.processori);
}

void produci(esecuzione& e) {
    if (e.o.json) {
        scriviJSON(e.u.out, e.r);
    } else {
        riepilogo(e.u.out, e.r);
    }
}

void misuraTutto(esecuzione& e, std::int64_t flussi) {
    e.r.Flussi = flussi;
    e.r.Durata = e.o.tempo;
    e.r.Quando = timbro(std::time(nullptr));
    if (!e.o.json) intestazione(e.u.out, e.o.server, flussi, e.o.tempo);
    if (e.scelta != nullptr) {
        const auto& v = e.scelta->scelto.voce;
        e.r.ServerScelto = v.url;
        e.r.ServerSondati = static_cast<std::int64_t>(e.scelta->sondati);
        if (!e.o.json) {
            rigaScelta(e.u.out, v.nome.empty() ? v.url : v.nome, v.luogo, e.scelta->scelto.latenza);
        }
    }

    decidiCanale(e, chiediInformazioni(e));
    e.r.Modo = e.grezzo.usato() ? "tcp" : "http";
    if (!e.o.json) bloccoNodo(e.u.out, e.r.Nodo, e.r.TuoIP);

    misuraLatenza(e);
    if (e.o.modo == "udp") {
        provaUDP(e);
    } else {
        provaCapacita(e);
    }
}

int sequenza(esecuzione& e, std::int64_t flussi) {
    misuraTutto(e, flussi);
    produci(e);
    return 0;
}

std::int64_t flussiDi(const opzioni& o, const ambiente& amb) {
    return o.flussi < 1 ? flussiAutomatici(amb.processori) : o.flussi;
}

// The settings with the run's -cacert, -4/-6 and -source applied, or the option error.
std::variant<impostazioni, std::string> conAccessoDi(const opzioni& o, const ambiente& amb,
                                                     const impostazioni& imp) {
    auto via = accessoDa(o, amb.trattino);
    if (auto* sbaglio = std::get_if<std::string>(&via)) return std::move(*sbaglio);
    impostazioni conAccesso = imp;
    conAccesso.via = std::get<accesso>(std::move(via));
    return conAccesso;
}

// The choice only fills in the server, and holds the run's connections to what the list
// may name: the run that follows is otherwise the one -server gives.
std::optional<sceltaServer> scegliDa(std::string_view elenco, opzioni& o, uscita& err,
                                     impostazioni& imp) {
    if (elenco.empty()) return std::nullopt;
    auto scelta = scegliServer(elenco, o.insicuro, err, imp);
    o.server = scelta.scelto.voce.url;
    imp.via.daFlotta = true;
    imp.via.fonteFlotta = scelta.fonte;
    return scelta;
}

}  // namespace

int esegui(std::string_view programma, std::span<const std::string_view> argomenti, uscite u,
           const ambiente& amb, const impostazioni& imp) {
    const auto letto = leggiOpzioni(programma, argomenti, amb.serverPredefinito);
    if (letto.esito != esitoOpzioni::tipo::procedi) {
        u.err.scrivi(letto.diagnosi);
        return letto.esito == esitoOpzioni::tipo::aiuto ? 0 : 2;
    }
    if (letto.valori.versione) {
        u.out.scrivi(rigaVersione());
        return 0;
    }
    opzioni o = letto.valori;
    const auto conAccesso = conAccessoDi(o, amb, imp);
    if (const auto* sbaglio = std::get_if<std::string>(&conAccesso)) {
        u.err.scrivi(*sbaglio + "\n" + elencoUso(programma, amb.serverPredefinito));
        return 2;
    }
    auto via = std::get<impostazioni>(conAccesso);
    const std::string_view elenco =
        !o.flotta.empty() ? std::string_view(o.flotta)
                          : (o.serverIndicato ? std::string_view() : amb.flottaPredefinita);
    try {
        const auto scelta = scegliDa(elenco, o, u.err, via);
        esecuzione e{o, u, amb, via, {}, {}, 0, {}, scelta ? &*scelta : nullptr};
        return sequenza(e, flussiDi(o, amb));
    } catch (const fineEsecuzione& f) {
        return f.stato;
    }
}

esitoMisura misuraRisultato(const opzioni& richieste, const ambiente& amb,
                            const impostazioni& imp) {
    opzioni o = richieste;
    o.json = true;  // keeps the live progress and every console text out
    const auto conAccesso = conAccessoDi(o, amb, imp);
    if (const auto* sbaglio = std::get_if<std::string>(&conAccesso))
        return {std::nullopt, *sbaglio};
    auto via = std::get<impostazioni>(conAccesso);
    uscitaMemoria out;
    uscitaMemoria err;
    try {
        const auto scelta = scegliDa(o.flotta, o, err, via);
        esecuzione e{o, {out, err}, amb, via, {}, {}, 0, {}, scelta ? &*scelta : nullptr};
        misuraTutto(e, flussiDi(o, amb));
        return {std::move(e.r), {}};
    } catch (const fineEsecuzione& f) {
        return {std::nullopt, f.messaggio};
    }
}

}  // namespace zorarezo
