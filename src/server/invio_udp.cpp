#include "server/invio_udp.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "protocollo/protocollo.hpp"
#include "server/cadenza.hpp"
#include "server/indirizzo.hpp"

namespace zorarezo::server {
namespace {

using orologio = std::chrono::steady_clock;
constexpr auto Tick = std::chrono::milliseconds(1);
// After a stall the sender may make up at most this many ticks at once, so a late timer
// never turns into one long burst.
constexpr std::uint64_t RecuperoMassimo = 4;

std::int64_t unixNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

compito<> inviaFlussoUDP(net::ip::udp::socket& socket, flussoUDP flusso,
                         [[maybe_unused]] permesso sessione, [[maybe_unused]] permesso esclusivo,
                         const registro& log) {
    net::steady_timer tick(co_await net::this_coro::executor);
    std::array<std::uint8_t, protocollo::LunghezzaDatagramma> datagramma{};
    const auto inizio = orologio::now();
    const auto fine = inizio + flusso.durata;
    const std::uint64_t perTick = pacchettiDovuti(flusso.bitAlSecondo, Tick) + 1;
    std::uint64_t inviati = 0;
    bool guasto = false;

    for (auto prossimo = inizio; !guasto && socket.is_open();) {
        const auto adesso = orologio::now();
        if (adesso >= fine) {
            break;
        }
        const std::uint64_t dovuti = pacchettiDovuti(flusso.bitAlSecondo, adesso - inizio);
        const std::uint64_t raffica =
            std::min(dovuti - std::min(dovuti, inviati), perTick * RecuperoMassimo);
        for (std::uint64_t i = 0; i < raffica; ++i) {
            protocollo::Pacchetto p;
            p.Tipo = protocollo::TipoGiu;
            p.Sequenza = inviati;
            p.Istante = unixNs();
            p.Scrivi(datagramma);
            boost::system::error_code errore;
            socket.send_to(net::buffer(datagramma), flusso.verso, 0, errore);
            if (errore == net::error::would_block) {
                break;  // the socket buffer is full: the numbers stay dense, the rate drops
            }
            if (errore) {
                guasto = true;
                break;
            }
            ++inviati;
        }
        // A late tick moves the schedule on instead of firing a run of catch-up ticks.
        prossimo = std::max(prossimo + Tick, orologio::now());
        tick.expires_at(prossimo);
        auto [e] = co_await tick.async_wait(comeTupla);
        if (e) {
            break;
        }
    }
    log.scrivi({testoIndirizzo(flusso.verso.address()), "udp-down", orologio::now() - inizio,
                inviati * protocollo::LunghezzaDatagramma});
}

}  // namespace zorarezo::server
