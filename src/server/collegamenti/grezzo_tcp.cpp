#include "server/collegamenti/grezzo_tcp.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "comune/asincrono.hpp"
#include "comune/indirizzo.hpp"
#include "protocollo/protocollo.hpp"
#include "protocollo/scarto.hpp"
#include "server/collegamenti/congedo.hpp"
#include "server/collegamenti/guardia_ritmo.hpp"

namespace zorarezo::server {
namespace {

using tcp = net::ip::tcp;
using orologio = std::chrono::steady_clock;

// Nobody looks at an upload's bytes, so on Linux the kernel drops them without copying
// (MSG_TRUNC on a TCP socket discards up to the length and tells how much that was, and
// writes nothing): an upload holds no block of memory, and one call takes all that a wake-up
// brings. Elsewhere the bytes land in a small block of the upload's own.
#if defined(__linux__)
constexpr auto ModoScarto = MSG_TRUNC;
constexpr std::size_t BloccoRicezione = protocollo::ScartoConBuffer ? 64 * 1024 : 0;
constexpr std::size_t BloccoScarto =
    protocollo::ScartoConBuffer ? BloccoRicezione : protocollo::ScartoMassimo;
#else
constexpr int ModoScarto = 0;
constexpr std::size_t BloccoScarto = 64 * 1024;
constexpr std::size_t BloccoRicezione = BloccoScarto;
#endif

class flussoGrezzo : public std::enable_shared_from_this<flussoGrezzo> {
  public:
    flussoGrezzo(tcp::socket socket, permesso posto, ambienteTCP r, std::string peer)
        : socket_(std::move(socket)),
          chiusura_(socket_.get_executor()),
          momentoConto_(socket_.get_executor()),
          posto_(std::move(posto)),
          r_(r),
          peer_(std::move(peer)) {}

    compito<> esegui() {
        boost::system::error_code ignorato;
        socket_.set_option(tcp::no_delay(true), ignorato);
        iscrizione_ = r_.stop.iscrivi(socket_.native_handle());
        interrompiAlle(orologio::now() + r_.opzioni.attesaInattiva);

        std::array<std::uint8_t, protocollo::LunghezzaIntestazione> testa{};
        auto [errore, n] = co_await net::async_read(socket_, net::buffer(testa), comeTupla);
        // A reachability probe closes without a byte; that is no test and leaves no log.
        const auto letta = errore ? std::nullopt : protocollo::LeggiIntestazione(testa);
        if (letta) {
            const auto durata =
                std::min<std::chrono::milliseconds>(letta->durata, r_.opzioni.durataMassima);
            intestazioneLetta_ = true;
            ridotta_ = letta->durata > durata;
            sorveglia();
            if (letta->direzione == protocollo::Giu) {
                co_await invia(durata);
                co_await attendiCongedo();
            } else {
                co_await ricevi(durata);
            }
        }
        chiudi();
    }

  private:
    // The only way a blocked read or write ends on time: it is cancelled under it, and
    // the flag keeps the next one from starting when none was pending. The header is read
    // by a composed operation, which the flag cannot stop between its reads: then the
    // socket is closed instead.
    void interrompiAlle(orologio::time_point quando) {
        chiusura_.expires_at(quando);
        chiusura_.async_wait([io = shared_from_this()](boost::system::error_code e) {
            // A wait moved to a later moment may still complete as if it had expired.
            if (!e && io->chiusura_.expiry() <= orologio::now()) {
                io->ferma();
            }
        });
    }

    // After a download the queue has the idle limit to reach a reader that reads it; a
    // peer still connected then is given up on, whatever it sends meanwhile.
    void abbandonaAlle(orologio::time_point quando) {
        chiusura_.expires_at(quando);
        chiusura_.async_wait([io = shared_from_this()](boost::system::error_code e) {
            if (!e && io->chiusura_.expiry() <= orologio::now()) {
                io->abbandonato_ = true;
                io->ferma();
            }
        });
    }

    void ferma() {
        fermo_ = true;
        boost::system::error_code ignorato;
        if (intestazioneLetta_) {
            socket_.cancel(ignorato);
        } else {
            iscrizione_.lascia();
            socket_.close(ignorato);
        }
    }

    // A stream that ran its time ran the time it asked for, or the server's cap on it.
    fineProva fineQuando(bool allaScadenza) const {
        if (!allaScadenza) {
            return fineTaglio(taglio_);
        }
        return ridotta_ ? fineProva::limite : fineProva::completata;
    }

    // A stream that moves no byte for the idle limit, or too few for the floor rate, is
    // given up on, whatever its announced duration: a silent or trickling peer must not
    // hold a place for a whole test. Bytes the kernel still delivers from its queue count
    // as movement, so a slow reader above the floor is not cut.
    void sorveglia() {
        guardia_.emplace(socket_.get_executor(), socket_.native_handle(), r_.ritmo(),
                         [this](verdettoRitmo v) {
                             abbandonato_ = true;
                             taglio_ = v;
                             ferma();
                         });
    }

    void chiudi() {
        guardia_.reset();
        if (abbandonato_ && inCoda(socket_) > 0) {
            congedoBrusco(socket_, true);
        }
        boost::system::error_code ignorato;
        iscrizione_.lascia();
        socket_.close(ignorato);
        chiusura_.cancel();
        momentoConto_.cancel();
    }

    compito<> invia(std::chrono::milliseconds durata) {
        const auto inCorso = r_.esiti.avvia(genereProva::tcp, versoProva::download);
        const auto inizio = orologio::now();
        interrompiAlle(inizio + durata + r_.opzioni.grazia);
        const auto zeri = net::buffer(r_.zeri);
        std::uint64_t inviati = 0;
        while (!fermo_) {
            auto [errore, n] = co_await socket_.async_write_some(zeri, comeTupla);
            inviati += n;
            if (errore) {
                break;
            }
        }
        // Only the timer stops a download that the peer did not cut or walk away from.
        const bool finitaInTempo = fermo_ && !abbandonato_;
        r_.esiti.finita({peer_, genereProva::tcp, versoProva::download, orologio::now() - inizio,
                         inviati, fineQuando(finitaInTempo)});
    }

    // The end of a download is a half close: the zeros still queued reach a reader that
    // reads them, and the stream ends when that reader closes too. One that does not
    // close within the idle limit is reset rather than let the kernel hold its queue.
    // Bytes the peer sends meanwhile are read and ignored: they must not keep the place.
    compito<> attendiCongedo() {
        if (abbandonato_) {
            co_return;
        }
        boost::system::error_code errore;
        socket_.shutdown(tcp::socket::shutdown_send, errore);
        if (errore) {
            co_return;
        }
        abbandonaAlle(orologio::now() + r_.opzioni.attesaInattiva);
        std::array<std::uint8_t, 512> resto{};
        while (!abbandonato_) {
            auto [e, n] = co_await socket_.async_read_some(net::buffer(resto), comeTupla);
            if (e) {
                co_return;
            }
        }
    }

    compito<> ricevi(std::chrono::milliseconds durata) {
        const auto inCorso = r_.esiti.avvia(genereProva::tcp, versoProva::upload);
        inizio_ = orologio::now();
        // A client that goes silent is still let go once the count has had its chance.
        interrompiAlle(inizio_ + durata + r_.opzioni.attesaDrenaggio);
        momentoConto_.expires_at(inizio_ + durata);
        momentoConto_.async_wait([io = shared_from_this()](boost::system::error_code e) {
            if (!e) {
                io->mandaConto();
            }
        });
        std::vector<std::uint8_t> blocco(BloccoRicezione);
        const net::mutable_buffer scarto(BloccoRicezione > 0 ? blocco.data() : nullptr,
                                         BloccoScarto);
        while (!fermo_) {
            // The read goes on while the count is written: the client may still be in the
            // middle of a large write and would never get to read the count otherwise.
            auto [errore, n] = co_await socket_.async_receive(scarto, ModoScarto, comeTupla);
            if (n > 0) {
                ricevuti_ += n;
                if (!contoInviato_) {
                    ultimoArrivo_ = orologio::now();
                }
            }
            if (errore) {
                break;
            }
        }
        const auto fine = ultimoArrivo_ > inizio_ ? ultimoArrivo_ : orologio::now();
        r_.esiti.finita({peer_, genereProva::tcp, versoProva::upload, fine - inizio_,
                         contoInviato_ ? conto_ : ricevuti_, fineQuando(contoInviato_)});
    }

    void mandaConto() {
        if (!socket_.is_open()) {
            return;
        }
        contoInviato_ = true;
        conto_ = ricevuti_;
        protocollo::ScriviU64(bufferConto_, 0, conto_);
        net::async_write(
            socket_, net::buffer(bufferConto_),
            [io = shared_from_this()](boost::system::error_code e, std::size_t) {
                if (!e) {
                    io->interrompiAlle(orologio::now() + io->r_.opzioni.attesaDrenaggio);
                }
            });
    }

    tcp::socket socket_;
    net::steady_timer chiusura_;
    net::steady_timer momentoConto_;
    std::optional<guardiaRitmo> guardia_;
    permesso posto_;
    ambienteTCP r_;
    std::string peer_;

    bool intestazioneLetta_ = false;
    bool fermo_ = false;
    bool abbandonato_ = false;
    std::optional<verdettoRitmo> taglio_;  // set: given up on for its pace
    bool ridotta_ = false;                 // the duration asked for was over the cap
    arresto::iscrizione iscrizione_;

    orologio::time_point inizio_{};
    orologio::time_point ultimoArrivo_{};
    std::uint64_t ricevuti_ = 0;
    std::uint64_t conto_ = 0;
    bool contoInviato_ = false;
    std::array<std::uint8_t, protocollo::LunghezzaContoChiusura> bufferConto_{};
};

}  // namespace

void avviaGrezzoTCP(tcp::socket socket, permesso posto, ambienteTCP r) {
    boost::system::error_code errore;
    const auto remoto = socket.remote_endpoint(errore);
    if (errore) {
        return;
    }
    auto esecutore = socket.get_executor();
    auto flusso = std::make_shared<flussoGrezzo>(std::move(socket), std::move(posto), r,
                                                 testoIndirizzo(remoto.address()));
    net::co_spawn(
        esecutore, [flusso]() { return flusso->esegui(); }, net::detached);
}

}  // namespace zorarezo::server
