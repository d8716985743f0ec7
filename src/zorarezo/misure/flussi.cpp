#include "zorarezo/misure/flussi.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "zorarezo/misure/monitor.hpp"

namespace zorarezo {

esitoTrasferimento eseguiFlussi(const parametriTest& p, const corpoFlusso& flusso, uscita& out,
                                const impostazioni& imp) {
    std::atomic<std::int64_t> contatore{0};
    const auto ctx = contesto::tra(durataTest(p.secondi));
    avanzamentoInvio avanzamento;
    std::vector<std::jthread> flussi;
    for (std::int64_t i = 0; i < p.flussi; ++i) {
        try {
            flussi.emplace_back([&] { flusso(ctx, contatore, avanzamento); });
        } catch (const std::system_error&) {
            break;
        }
    }
    const parametriMonitor pm{p.d, p.secondi, p.riscaldamento, p.json, p.console, imp.tick};
    const std::function<std::int64_t()> riscontrati = [&avanzamento] {
        return avanzamento.totale();
    };
    const double mbit = p.d == direzione::su ? sorveglia(ctx, riscontrati, pm, out)
                                             : sorveglia(ctx, contatore, pm, out);
    flussi.clear();  // joins every stream before the total is read
    return {contatore.load(), mbit};
}

}  // namespace zorarezo
