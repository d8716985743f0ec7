#include "server/collegamenti/grezzo_udp.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <type_traits>
#include <variant>

#include "comune/indirizzo.hpp"
#include "protocollo/orologio.hpp"
#include "server/collegamenti/invio_udp.hpp"
#include "server/collegamenti/lotto_udp.hpp"

namespace zorarezo::server {
namespace {

using udp = net::ip::udp;
using orologio = std::chrono::steady_clock;

// Datagrams read in one go before other handlers on the strand get a turn.
constexpr int LettureConsecutive = 256;
constexpr std::size_t DatagrammaMassimo = 65536;
// Datagrams a call at most: a 10 Gbit/s upload brings some 900 a millisecond.
constexpr std::size_t LettureLotto = 64;
// Addresses whose reply budget is tracked at once; beyond them replies are refused until
// budgets refill, so a flood of forged addresses cannot grow the table.
constexpr std::size_t IndirizziFrenati = 65536;

}  // namespace

servizioUDP::servizioUDP(udp::socket socket, ambienteUDP r)
    : socket_(std::move(socket)),
      sveglia_(socket_.get_executor()),
      r_(r),
      mittenti_(r.opzioni.mittentiMassimi, r.opzioni.scadenzaMittenti, mittenti::PerIndirizzo,
                r.opzioni.durataMassima),
      freno_(r.opzioni.risposteAlSecondo, std::max(1.0, r.opzioni.risposteAlSecondo / 2),
             IndirizziFrenati),
      limiti_(limitiDa(r.opzioni)) {
    boost::system::error_code ignorato;
    locale_ = socket_.local_endpoint(ignorato);
    // A full send buffer drops datagrams instead of blocking the strand.
    socket_.non_blocking(true, ignorato);
    socket_.set_option(net::socket_base::send_buffer_size(4 << 20), ignorato);
    socket_.set_option(net::socket_base::receive_buffer_size(4 << 20), ignorato);
    letturaLotto::marcaArrivi(socket_.native_handle());
}

void servizioUDP::avvia() {
    net::co_spawn(socket_.get_executor(), ricevi(), net::detached);
    net::co_spawn(socket_.get_executor(), sfoltisci(), net::detached);
}

compito<> servizioUDP::ricevi() {
    letturaLotto lotto(LettureLotto, DatagrammaMassimo);
    for (;;) {
        auto [attesa] = co_await socket_.async_wait(udp::socket::wait_read, comeTupla);
        if (attesa || !socket_.is_open()) {
            co_return;
        }
        // Each datagram is handled in the kernel's order at its own arrival time.
        for (int letti = 0; letti < LettureConsecutive && socket_.is_open();) {
            const int n = lotto.leggi(socket_.native_handle());
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            letti += std::max(n, 1);
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                tratta(lotto.dati(k), lotto.da(k), lotto.arrivoNs(k));
            }
        }
    }
}

compito<> servizioUDP::sfoltisci() {
    const auto passo = std::min<std::chrono::milliseconds>(r_.opzioni.scadenzaMittenti / 2,
                                                           std::chrono::seconds(1));
    while (socket_.is_open()) {
        sveglia_.expires_after(passo);
        auto [e] = co_await sveglia_.async_wait(comeTupla);
        if (e) {
            co_return;
        }
        registraScaduti(mittenti_.scadute(orologio::now()), fineProva::completata);
    }
}

void servizioUDP::registraScaduti(
    const std::vector<std::pair<mittenti::chiave, statoMittente>>& scaduti, fineProva fine) {
    const auto adesso = orologio::now();
    const auto orario = [adesso, muro = std::chrono::system_clock::now()](orologio::time_point t) {
        return muro - std::chrono::duration_cast<std::chrono::system_clock::duration>(adesso - t);
    };
    for (const auto& [chi, stato] : scaduti) {
        // An echo ends when its sender falls quiet, whenever the line is written: a stop
        // does not cut it.
        if (stato.echi > 0) {
            r_.esiti.finita({testoIndirizzo(chi.address()), genereProva::udp, versoProva::echo,
                             stato.ultimaEco - stato.primaEco, stato.byteEchi, fineProva::inattiva,
                             orario(stato.primaEco), orario(stato.ultimaEco)});
        }
        if (stato.ricezione.Ricevuti > 0 && !stato.fineRiportata) {
            registraFine(chi, stato, fine);
        }
    }
}

// At shutdown every sender still kept is a test whose line would otherwise be lost: a
// moment far enough ahead makes every one of them idle.
void servizioUDP::congeda() {
    registraScaduti(mittenti_.scadute(orologio::now() + std::chrono::hours(24 * 365)),
                    fineProva::chiusura);
    boost::system::error_code ignorato;
    socket_.close(ignorato);
    sveglia_.cancel();
}

// Nothing ever goes to a port below 1024, where the system's own services answer, nor to
// our own port, where another server like this one would answer back: a forged source
// there would make two servers, or one with itself, echo for ever.
bool servizioUDP::destinazioneVietata(const udp::endpoint& da) const {
    return da.port() < 1024 || da.port() == locale_.port();
}

void servizioUDP::tratta(std::span<const std::uint8_t> dati, const udp::endpoint& da,
                         std::int64_t arrivoNs) {
    if (destinazioneVietata(da)) {
        // Counted: a burst of these is someone trying to aim the server at another service.
        r_.contatori.scartato(scartoUDP::portaVietata);
        return;
    }
    // Checked at most once per sender and token: the table remembers what it admitted.
    const std::string_view letto = protocollo::LeggiGettone(dati);
    const auto gettoneValido = [&]() -> std::string_view {
        if (letto.empty() || mittenti_.provato(da, letto) ||
            r_.chiavi.valido(letto, da.address(), gettoni::orologio::now())) {
            return letto;
        }
        return {};
    };
    std::visit(
        [&](const auto& a) {
            using tipo = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<tipo, azioni::eco>) {
                eco(dati, da, gettoneValido());
            } else if constexpr (std::is_same_v<tipo, azioni::scaricamento>) {
                scaricamento(a, da, letto);
            } else if constexpr (std::is_same_v<tipo, azioni::conta>) {
                if (!mittenti_.su(da, a.pacchetto, dati.size(),
                                  arrivoNs != 0 ? arrivoNs : protocollo::unixNs(), orologio::now(),
                                  gettoneValido())) {
                    r_.contatori.scartato(scartoUDP::tabellaPiena);
                }
            } else if constexpr (std::is_same_v<tipo, azioni::chiudi>) {
                fine(da);
            } else {
                r_.contatori.scartato(scartoUDP::malformato);
            }
        },
        decidiUDP(dati, limiti_));
}

void servizioUDP::eco(std::span<const std::uint8_t> dati, const udp::endpoint& da,
                      std::string_view gettone) {
    // The reply is the probe itself: same Sequenza, and never a byte more than came in.
    mittenti_.eco(da, dati.size(), orologio::now(), gettone);
    rispondi(dati, da);
}

// A download goes only where the request proved it receives: a token issued to its
// source address. A request without one may, where the operator allows it, still rely
// on a recent TCP handshake from the address; a request with a wrong one never does.
bool servizioUDP::ammesso(const udp::endpoint& da, std::string_view gettone) {
    if (!gettone.empty()) {
        return r_.chiavi.valido(gettone, da.address(), gettoni::orologio::now());
    }
    return r_.opzioni.scaricamentoSenzaGettone && r_.recenti.recente(da.address(), orologio::now());
}

void servizioUDP::scaricamento(const azioni::scaricamento& chiesto, const udp::endpoint& da,
                               std::string_view gettone) {
    if (!ammesso(da, gettone)) {
        r_.contatori.scartato(scartoUDP::senzaGettone);
        return;
    }
    const auto rifiuta = [&](motivoRifiuto m) {
        r_.esiti.rifiutata({testoIndirizzo(da.address()), genereProva::udp, m});
    };
    if (r_.stop.drenando()) {
        rifiuta(motivoRifiuto::drenaggio);
        return;
    }
    motivoRifiuto perche{};
    auto esclusivo = r_.scaricamentiUDP.chiedi(da.address(), &perche);
    if (!esclusivo) {
        rifiuta(perche);
        return;
    }
    auto sessione = r_.limiti.chiedi(da.address(), &perche);
    if (!sessione) {
        rifiuta(perche);
        return;
    }
    auto presa = presaVerso(socket_.get_executor(), locale_, da);
    if (!presa) {
        return;
    }
    flussoUDP flusso{da, chiesto.bitAlSecondo, chiesto.durata};
    net::co_spawn(socket_.get_executor(),
                  inviaFlussoUDP(std::move(*presa), flusso, std::move(*sessione),
                                 std::move(*esclusivo), r_.esiti, r_.stop,
                                 [this](std::span<const std::uint8_t> dati,
                                        const udp::endpoint& mittente) { tratta(dati, mittente); }),
                  net::detached);
}

void servizioUDP::fine(const udp::endpoint& da) {
    const auto risposta = mittenti_.fine(da, orologio::now());
    std::array<std::uint8_t, protocollo::LunghezzaConto> conto{};
    protocollo::ScriviConto(risposta.conto, conto);
    rispondi(conto, da);
    if (risposta.daRegistrare) {
        registraFine(da, *risposta.daRegistrare);
    }
}

void servizioUDP::rispondi(std::span<const std::uint8_t> dati, const udp::endpoint& a) {
    if (!freno_.concedi(a.address(), orologio::now())) {
        r_.contatori.scartato(scartoUDP::freno);
        return;
    }
    boost::system::error_code ignorato;  // a full buffer loses this reply, as the network might
    socket_.send_to(net::buffer(dati.data(), dati.size()), a, 0, ignorato);
}

void servizioUDP::registraFine(const udp::endpoint& da, const statoMittente& s, fineProva fine) {
    r_.esiti.finita({testoIndirizzo(da.address()), genereProva::udp, versoProva::upload,
                     s.ultimoSu - s.primoSu, s.ricezione.Byte, fine});
}

}  // namespace zorarezo::server
