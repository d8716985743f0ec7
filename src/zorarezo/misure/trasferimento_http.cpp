#include "zorarezo/misure/trasferimento_http.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "zorarezo/base/casuale.hpp"
#include "zorarezo/canale/http.hpp"
#include "zorarezo/misure/flussi.hpp"

namespace zorarezo {
namespace {

using namespace std::chrono;

constexpr std::size_t dimensioneBlocco = 1 << 20;

// Streams open their connections this far apart, as separate programs would. A server
// whose workers take turns at one listening socket (nginx's, for one) wakes one idle worker
// per arrival; connections arriving in the same instant are often all taken by the first
// worker woken, which then serves every stream on one core while the others idle.
constexpr milliseconds passoApertura{5};

// Every request ends with the test. Its own limit outlasts the context a little, so that
// the context, not a rounding of the limit, is what ends it: a request cut a moment early
// would be followed by one more at the deadline.
milliseconds tempoRimasto(const contesto& ctx) {
    return ceil<milliseconds>(ctx.rimanente()) + milliseconds(50);
}

esitoHTTP scarica(const contesto& ctx, clienteHTTP& cliente, const std::string& url,
                  std::atomic<std::int64_t>& contatore) {
    // Every piece counts as it arrives: on a slow line a piece held back until a megabyte
    // had gathered would land on the wrong side of the monitor's cut or deadline.
    const clienteHTTP::lettore conta = [&](std::string_view pezzo) {
        contatore.fetch_add(static_cast<std::int64_t>(pezzo.size()), std::memory_order_relaxed);
        return !ctx.finito();
    };
    return cliente.ottieni(url, conta, tempoRimasto(ctx));
}

// The request's connection is attached to the stream's progress as its body starts: by
// then the request headers, and the TLS handshake of a new connection, have been written,
// and they are not upload.
esitoHTTP invia(const contesto& ctx, clienteHTTP& cliente, const std::string& url,
                std::atomic<std::int64_t>& contatore, avanzamentoInvio& avanzamento,
                avanzamentoInvio::flusso f) {
    const sorgente s{ctx, contatore, blocco()};
    bool collegato = false;
    const clienteHTTP::fornitore corpo = [&](std::span<char> b) {
        if (!collegato) {
            collegato = true;
            avanzamento.collega(f, cliente.presaAttiva());
        }
        const std::size_t n = s.Read(b);
        avanzamento.consegnati(f, static_cast<std::int64_t>(n));
        return n;
    };
    const clienteHTTP::lettore scarta = [](std::string_view) { return true; };
    return cliente.invia(url, corpo, scarta, tempoRimasto(ctx));
}

// A stream takes a new request after each one that ends, so one failure does not end it:
// it was broken off when its requests failed from some moment before the deadline to the
// end, a failed connect or a refusal by status counted as one. A request stopped at the
// deadline ended well.
class rotturaRichieste {
  public:
    void dopo(const esitoHTTP& e, const contesto& ctx) {
        const bool rifiutata = e.risposta && e.codice >= 400;
        if ((e.errore.empty() || e.fermato) && !rifiutata) {
            dal_.reset();
        } else if (!dal_ && !ctx.finito()) {
            dal_ = orologio::now();
        }
    }
    rotturaFlusso rottura() const { return dal_; }

  private:
    rotturaFlusso dal_;
};

rotturaFlusso lavoratore(const contesto& ctx, direzione d, const std::string& server, bool insicuro,
                         std::atomic<std::int64_t>& contatore, avanzamentoInvio& avanzamento,
                         const impostazioni& imp) {
    std::optional<clienteHTTP> cliente;
    try {
        cliente.emplace(insicuro, imp);
    } catch (const std::exception&) {
        return std::nullopt;  // nothing the server did
    }
    cliente->perTrasferimenti();
    const auto f = avanzamento.nuovoFlusso();
    cliente->allaChiusura([&avanzamento, f](rete::maniglia m) { avanzamento.scollega(f, m); });
    if (ctx.attendi(orologio::now() + passoApertura * static_cast<std::int64_t>(f))) {
        return std::nullopt;
    }
    const std::string giu = server + "/retemetro/down?bytes=0";
    const std::string su = server + "/retemetro/up";
    rotturaRichieste rottura;
    while (!ctx.finito()) {
        rottura.dopo(d == direzione::giu ? scarica(ctx, *cliente, giu, contatore)
                                         : invia(ctx, *cliente, su, contatore, avanzamento, f),
                     ctx);
    }
    return rottura.rottura();
}

std::vector<std::uint8_t> bloccoCasuale() {
    std::vector<std::uint8_t> b(dimensioneBlocco);
    riempiCasuale(b);
    return b;
}

}  // namespace

std::size_t sorgente::Read(std::span<char> buffer) const {
    if (ctx.finito()) return 0;
    const std::size_t n = std::min(buffer.size(), blocco.size());
    std::memcpy(buffer.data(), blocco.data(), n);
    contatore.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    return n;
}

std::span<const std::uint8_t> blocco() {
    // Built once, under the guarantee of a function-local static, and never changed.
    static const std::vector<std::uint8_t> b = bloccoCasuale();
    return b;
}

esitoTrasferimento misura(const std::string& server, const parametriTest& p, bool insicuro,
                          uscita& out, const impostazioni& imp) {
    const corpoFlusso flusso = [&](const contesto& ctx, std::atomic<std::int64_t>& contatore,
                                   avanzamentoInvio& avanzamento) {
        return lavoratore(ctx, p.d, server, insicuro, contatore, avanzamento, imp);
    };
    return eseguiFlussi(p, flusso, out, imp);
}

}  // namespace zorarezo
