#include "zorarezo/programma/scelta.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "comune/file_flotta.hpp"
#include "comune/flotta.hpp"
#include "zorarezo/base/contesto.hpp"
#include "zorarezo/base/statistiche.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/canale/informazioni.hpp"
#include "zorarezo/canale/lettore_info.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/misure/latenza_http.hpp"
#include "zorarezo/programma/errore.hpp"

namespace zorarezo {
namespace {

// A body kept up to `massimo` bytes and one more, so that a larger one is told apart.
clienteHTTP::lettore raccogli(std::string& corpo, std::size_t massimo) {
    return [&corpo, massimo](std::string_view pezzo) {
        corpo.append(pezzo.substr(0, massimo + 1 - corpo.size()));
        return corpo.size() <= massimo;
    };
}

struct elencoRemoto {
    elencoCaricato caricato;
    bool sembraElenco = false;  // the answer was a JSON array, valid or not
};

elencoRemoto daUrl(const std::string& url, bool insicuro, const impostazioni& imp) {
    clienteHTTP cliente(insicuro, imp);
    std::string corpo;
    const auto e = cliente.ottieni(url, raccogli(corpo, MassimoByteFlotta), imp.limiteInfo);
    if (!e.errore.empty() && !e.fermato) return {{{{}, e.errore}, {}}, false};
    if (e.codice != 200) return {{{{}, "HTTP status " + std::to_string(e.codice)}, {}}, false};
    // The host that answered last, after any redirect, is the one whose list this is.
    const auto fonte = rete::indirizzoDaTesto(e.indirizzo);
    if (!fonte) return {{{{}, "no address of the host that served it"}, {}}, false};
    const auto inizio = corpo.find_first_not_of(" \t\r\n");
    return {{leggiFlotta(corpo), fonte}, inizio != std::string::npos && corpo[inizio] == '['};
}

std::chrono::milliseconds finoA(orologio::time_point fine) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(fine - orologio::now());
}

struct esitoSonda {
    std::optional<double> latenza;
    std::string rifiuto;  // the entry leads where the list may not
};

// Information first, to pass over a server that is busy, then a few pings on the same
// connection; only the pings are timed.
esitoSonda sondaUno(const voceFlotta& v, bool insicuro, const impostazioni& imp,
                    orologio::time_point fine) {
    clienteHTTP cliente(insicuro, imp);
    std::string corpo;
    if (finoA(fine) <= std::chrono::milliseconds::zero()) return {};
    const auto info =
        cliente.ottieni(v.url + "/retemetro/info", raccogli(corpo, imp.massimoInfo), finoA(fine));
    if (info.vietato) return {std::nullopt, info.errore};
    if (info.codice != 200 || !info.errore.empty()) return {};
    lettoreInfo lettore(imp.massimoInfo);
    auto s = lettore.aggiungi(corpo);
    if (s == lettoreInfo::stato::incompleto) s = lettore.fine();
    if (s != lettoreInfo::stato::completo) return {};
    if (lettore.info().pieno() || lettore.info().drenando) return {};

    const clienteHTTP::lettore scarta = [](std::string_view) { return true; };
    std::vector<double> campioni;
    for (int i = 0; i < imp.pingFlotta; ++i) {
        const auto resto = finoA(fine);
        if (resto <= std::chrono::milliseconds::zero()) break;
        const auto inizio = orologio::now();
        const auto ping = cliente.ottieni(v.url + "/retemetro/ping", scarta, resto);
        if (ping.codice != 200 || !ping.errore.empty()) break;
        campioni.push_back(millisecondiCampione(orologio::now() - inizio));
    }
    if (campioni.empty()) return {};
    return {percentile(campioni, 0.5), {}};
}

// A server can answer its information yet refuse the test itself (at its caps for test
// requests, its download path broken). The first byte of a download is asked for before
// the run starts, so that the run never prints a line of a server that then delivers
// nothing and has to be taken back.
bool daIlPrimoByte(const std::string& url, bool insicuro, const impostazioni& imp) {
    clienteHTTP cliente(insicuro, imp);
    bool arrivato = false;
    const auto e = cliente.ottieni(
        url + "/retemetro/down?bytes=1",
        [&arrivato](std::string_view pezzo) {
            arrivato = arrivato || !pezzo.empty();
            return !arrivato;
        },
        imp.limiteInfo);
    return e.codice == 200 && arrivato;
}

}  // namespace

elencoCaricato caricaFlotta(std::string_view elenco, bool insicuro, const impostazioni& imp) {
    if (!schemaWeb(elenco)) return {leggiFileFlotta(std::string(elenco)), std::nullopt};
    auto diretto = daUrl(std::string(elenco), insicuro, imp);
    if (diretto.caricato.letto.errore.empty() || diretto.sembraElenco) {
        return std::move(diretto.caricato);
    }
    // Not a list there: the base URL of one of the fleet's servers, which serves it.
    std::string base(elenco);
    while (base.ends_with('/')) base.pop_back();
    auto servito = daUrl(base + "/retemetro/servers", insicuro, imp);
    return std::move(servito.caricato);
}

esitoSondaggio sondaFlotta(const std::vector<voceFlotta>& voci, bool insicuro,
                           const impostazioni& imp) {
    const std::size_t n = voci.size();
    if (n == 0) return {};
    std::vector<esitoSonda> esiti(n);
    const auto fine = orologio::now() + imp.sondaggioFlotta;
    const std::size_t insieme = std::clamp<std::size_t>(imp.sondeInsieme, 1, n);
    // Each probe gets its share of the time, so that servers that never answer cannot
    // hold every place while those after them wait; one that finishes early hands its
    // place on sooner.
    const auto giri = static_cast<orologio::rep>((n + insieme - 1) / insieme);
    const auto fetta = std::chrono::duration_cast<orologio::duration>(imp.sondaggioFlotta) / giri;
    std::atomic<std::size_t> prossimo{0};
    const auto lavora = [&] {
        for (std::size_t k = prossimo++; k < n; k = prossimo++) {
            const auto adesso = orologio::now();
            if (adesso >= fine) return;
            esiti[k] = sondaUno(voci[k], insicuro, imp, std::min(fine, adesso + fetta));
        }
    };
    {
        std::vector<std::jthread> fili;
        for (std::size_t i = 0; i < insieme; ++i) {
            try {
                fili.emplace_back(lavora);
            } catch (const std::system_error&) {
                break;  // fewer probes at once, not none
            }
        }
        if (fili.empty()) lavora();
    }
    esitoSondaggio s;
    for (std::size_t k = 0; k < n; ++k) {
        if (esiti[k].latenza) s.idonei.push_back({voci[k], *esiti[k].latenza});
        if (!esiti[k].rifiuto.empty()) s.rifiutate.push_back({k, std::move(esiti[k].rifiuto)});
    }
    std::stable_sort(s.idonei.begin(), s.idonei.end(),
                     [](const candidato& a, const candidato& b) { return a.latenza < b.latenza; });
    return s;
}

sceltaServer scegliServer(std::string_view elenco, bool insicuro, uscita& err,
                          const impostazioni& imp) {
    const auto caricato = caricaFlotta(elenco, insicuro, imp);
    const auto& letto = caricato.letto;
    if (!letto.errore.empty()) {
        errore(err, "cannot use the server list %s: %v", {elenco, std::string_view(letto.errore)});
    }
    // From here on every connection is held to what this list may name.
    impostazioni guardate = imp;
    guardate.via.daFlotta = true;
    guardate.via.fonteFlotta = caricato.fonte;
    const auto sondati = sondaFlotta(letto.server, insicuro, guardate);
    for (const auto& r : sondati.rifiutate) {
        err.scrivi(
            componi("server list %s: entry %d (%s) passed over: %v\n",
                    {elenco, static_cast<std::int64_t>(r.voce + 1),
                     std::string_view(letto.server[r.voce].url), std::string_view(r.perche)}));
    }
    const auto& idonei = sondati.idonei;
    for (std::size_t i = 0; i < std::min(idonei.size(), imp.ripieghiFlotta); ++i) {
        const auto& c = idonei[i];
        auto info = chiediInfo(c.voce.url, insicuro, guardate);
        if (info.errore.empty() && daIlPrimoByte(c.voce.url, insicuro, guardate)) {
            return {c, letto.server.size(), caricato.fonte, std::move(info)};
        }
    }
    errore(err, "no server of the list %s can take a test now (%d probed)",
           {elenco, static_cast<std::int64_t>(letto.server.size())});
}

}  // namespace zorarezo
