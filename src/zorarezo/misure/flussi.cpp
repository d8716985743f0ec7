/*
 * Starts one thread per stream, runs the monitor on the calling thread until it returns the rate,
 * joins the streams, then reads the byte total and the break-off moments. The streams share one
 * context, one atomic counter and one upload progress, all locals of eseguiFlussi held by
 * reference, so no thread may outlive that call.
 */
#include "zorarezo/misure/flussi.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "zorarezo/misure/monitor.hpp"

namespace zorarezo {

std::optional<double> interruzione(std::span<const rotturaFlusso> rotture,
                                   orologio::time_point inizio) {
    if (rotture.empty()) return std::nullopt;
    auto ultima = inizio;
    for (const auto& r : rotture) {
        if (!r) return std::nullopt;
        // Breaks 2 s and 5 s after inizio give 5.0.
        ultima = std::max(ultima, *r);
    }
    return std::chrono::duration<double>(ultima - inizio).count();
}

esitoTrasferimento eseguiFlussi(const parametriTest& p, const corpoFlusso& flusso, uscita& out,
                                const impostazioni& imp) {
    std::atomic<std::int64_t> contatore{0};
    const auto inizio = orologio::now();
    const auto ctx = contesto::tra(durataTest(p.secondi));
    avanzamentoInvio avanzamento;
    // One slot per stream, each written only by its own thread and read after the joins.
    std::vector<rotturaFlusso> rotture(
        static_cast<std::size_t>(std::max<std::int64_t>(p.flussi, 0)));
    // Declared after the locals its threads refer to, so an exception below still joins them
    // before those are destroyed.
    std::vector<std::jthread> flussi;
    for (auto& rottura : rotture) {
        try {
            flussi.emplace_back([&] { rottura = flusso(ctx, contatore, avanzamento); });
        } catch (const std::system_error&) {
            // Slots from here on stay empty and would pass for streams that lasted, so avviati
            // keeps them out of the verdict.
            break;
        }
    }
    // Taken now because clear() empties the vector.
    const auto avviati = flussi.size();
    const parametriMonitor pm{p.d, p.secondi, p.riscaldamento, p.json, p.console, imp.tick};
    const std::function<std::int64_t()> riscontrati = [&avanzamento] {
        return avanzamento.totale();
    };
    const double mbit = p.d == direzione::su ? sorveglia(ctx, riscontrati, pm, out)
                                             : sorveglia(ctx, contatore, pm, out);
    flussi.clear();  // joins every stream before the total and the ends are read
    return {contatore.load(), mbit, interruzione(std::span(rotture).first(avviati), inizio)};
}

}  // namespace zorarezo
