#include "server/collegamenti/invio_udp.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <vector>

#include "comune/indirizzo.hpp"
#include "protocollo/cadenza.hpp"
#include "protocollo/lotti.hpp"
#include "protocollo/messaggi_udp.hpp"
#include "protocollo/orologio.hpp"
#include "protocollo/protocollo.hpp"
#include "server/collegamenti/porta_condivisa.hpp"

namespace zorarezo::server {
namespace {

using orologio = std::chrono::steady_clock;
constexpr auto Tick = std::chrono::milliseconds(1);
// After a stall the sender may make up at most this many ticks at once, so a late timer
// never turns into one long burst.
constexpr std::uint64_t RecuperoMassimo = 4;
// Datagrams from the client handed on per tick, at most.
constexpr int InoltriPerTick = 64;

using protocollo::unixNs;

// One call for a group of datagrams laid end to end, in the way asked for.
protocollo::Presa mandaGruppo(net::ip::udp::socket& socket, std::span<const std::uint8_t> dati,
                              protocollo::Modo modo) {
    protocollo::MessaggiUDP messaggi;
    messaggi.Prepara(dati, protocollo::LunghezzaDatagramma, modo);
    constexpr int bandiere = MSG_DONTWAIT | MSG_NOSIGNAL;
    const int fd = socket.native_handle();
    const long n = modo == protocollo::Modo::Singolo
                       ? ::sendmsg(fd, &messaggi.Messaggi[0].msg_hdr, bandiere)
                       : ::sendmmsg(fd, messaggi.Messaggi.data(), messaggi.Quanti, bandiere);
    return messaggi.Esito(n, errno);
}

}  // namespace

std::optional<net::ip::udp::socket> presaVerso(const net::any_io_executor& esecutore,
                                               const net::ip::udp::endpoint& locale,
                                               const net::ip::udp::endpoint& verso) {
    net::ip::udp::socket s(esecutore);
    boost::system::error_code errore;
    s.open(locale.protocol(), errore);
    if (errore) {
        return std::nullopt;
    }
    boost::system::error_code ignorato;
    if (locale.address().is_v6()) {
        // As the raw port's own socket, so that a dual-stack port reaches IPv4 clients.
        s.set_option(net::ip::v6_only(false), ignorato);
    }
    s.set_option(portaCondivisa(true), errore);
    if (!errore) {
        s.bind(locale, errore);
    }
    if (!errore) {
        s.connect(verso, errore);
    }
    if (errore) {
        return std::nullopt;
    }
    // A full send buffer drops datagrams instead of blocking the strand.
    s.non_blocking(true, ignorato);
    s.set_option(net::socket_base::send_buffer_size(4 << 20), ignorato);
    return s;
}

namespace {

// False on an error other than "nothing waiting": a receive reports (and clears) an
// ICMP error as a send would.
bool inoltra(net::ip::udp::socket& socket, std::vector<std::uint8_t>& buffer,
             const inoltroUDP& inoltro) {
    for (int i = 0; i < InoltriPerTick; ++i) {
        net::ip::udp::endpoint da;
        boost::system::error_code errore;
        const std::size_t n = socket.receive_from(net::buffer(buffer), da, 0, errore);
        if (errore == net::error::would_block) {
            return true;
        }
        if (errore) {
            return false;
        }
        inoltro(std::span(buffer).first(n), da);
    }
    return true;
}

}  // namespace

compito<> inviaFlussoUDP(net::ip::udp::socket socket, flussoUDP flusso,
                         [[maybe_unused]] permesso sessione, [[maybe_unused]] permesso esclusivo,
                         resoconto& esiti, const arresto& stop, inoltroUDP inoltro) {
    const auto inCorso = esiti.avvia(genereProva::udp, versoProva::download);
    net::steady_timer tick(co_await net::this_coro::executor);
    constexpr std::size_t l = protocollo::LunghezzaDatagramma;
    std::vector<std::uint8_t> gruppo(protocollo::LottoMassimo * l);
    std::vector<std::uint8_t> ricevuti(65536);
    const auto inizio = orologio::now();
    const auto fine = inizio + flusso.durata;
    const std::uint64_t perTick = protocollo::PacchettiDovuti(flusso.bitAlSecondo, Tick) + 1;
    std::uint64_t inviati = 0;
    bool guasto = false;
    auto modo = protocollo::Modo::Segmenti;
    const auto prepara = [&](std::uint64_t primo, std::size_t quanti) {
        for (std::size_t i = 0; i < quanti; ++i) {
            protocollo::Pacchetto p;
            p.Tipo = protocollo::TipoGiu;
            p.Sequenza = inviati + primo + i;
            p.Istante = unixNs();
            p.Scrivi(std::span(gruppo).subspan(i * l, l));
        }
    };
    const auto manda = [&](std::size_t dal, std::size_t quanti, protocollo::Modo modo) {
        return mandaGruppo(socket, std::span(gruppo).subspan(dal * l, quanti * l), modo);
    };
    const auto inTempo = [&] { return orologio::now() < fine; };

    for (auto prossimo = inizio; !guasto && socket.is_open();) {
        const auto adesso = orologio::now();
        if (adesso >= fine) {
            break;
        }
        if (stop.tagliato()) {
            guasto = true;
            break;
        }
        const std::uint64_t dovuti =
            protocollo::PacchettiDovuti(flusso.bitAlSecondo, adesso - inizio);
        const std::uint64_t raffica =
            std::min(dovuti - std::min(dovuti, inviati), perTick * RecuperoMassimo);
        const auto esito = protocollo::MandaRaffica(raffica, modo, prepara, manda, inTempo);
        inviati += esito.Presi;
        // A full buffer ends the burst: the numbers stay dense, the rate drops. Any other
        // error is most often the client's port closed (ICMP unreachable).
        guasto = esito.Motivo == protocollo::Intoppo::Guasto;
        if (!guasto && !inoltra(socket, ricevuti, inoltro)) {
            guasto = true;
        }
        // A late tick moves the schedule on instead of firing a run of catch-up ticks.
        prossimo = std::max(prossimo + Tick, orologio::now());
        tick.expires_at(prossimo);
        auto [e] = co_await tick.async_wait(comeTupla);
        if (e) {
            break;
        }
    }
    // Whatever the client sent on the last tick still reaches the raw port: this socket,
    // not the port's own, holds it.
    if (!guasto) {
        inoltra(socket, ricevuti, inoltro);
    }
    esiti.finita({testoIndirizzo(flusso.verso.address()), genereProva::udp, versoProva::download,
                  orologio::now() - inizio, inviati * protocollo::LunghezzaDatagramma,
                  guasto ? fineProva::cliente : fineProva::completata});
}

}  // namespace zorarezo::server
