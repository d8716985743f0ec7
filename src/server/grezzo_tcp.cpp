/*
 * Runs one raw TCP speed test per connection: reads a fixed header, then either sends zeros or
 * swallows the client's bytes and writes back how many came. A coroutine does the reading and
 * sending, while two timers on the socket's executor close the socket at a deadline and send the
 * upload count. The transfer loops end only on a socket error, so each path must set its deadline
 * before it starts looping.
 */
#include "server/grezzo_tcp.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "protocollo/protocollo.hpp"
#include "server/asincrono.hpp"
#include "server/indirizzo.hpp"

namespace zorarezo::server {
namespace {

using tcp = net::ip::tcp;
using orologio = std::chrono::steady_clock;

// Has to be owned by a shared_ptr: the timer and write handlers each hold a reference, so the
// object outlives the coroutine until the last of them has run.
class flussoGrezzo : public std::enable_shared_from_this<flussoGrezzo> {
  public:
    flussoGrezzo(tcp::socket socket, permesso posto, risorse& r, std::string peer)
        : socket_(std::move(socket)),
          chiusura_(socket_.get_executor()),
          momentoConto_(socket_.get_executor()),
          posto_(std::move(posto)),
          r_(r),
          peer_(std::move(peer)) {}

    compito<> esegui() {
        boost::system::error_code ignorato;
        socket_.set_option(tcp::no_delay(true), ignorato);
        chiudiAlle(orologio::now() + r_.opzioni.attesaInattiva);

        std::array<std::uint8_t, protocollo::LunghezzaIntestazione> testa{};
        auto [errore, n] = co_await net::async_read(socket_, net::buffer(testa), comeTupla);
        // A reachability probe closes without a byte; that is no test and leaves no log.
        const auto letta = errore ? std::nullopt : protocollo::LeggiIntestazione(testa);
        if (letta) {
            const auto durata =
                std::min<std::chrono::milliseconds>(letta->durata, r_.opzioni.durataMassima);
            if (letta->direzione == protocollo::Giu) {
                co_await invia(durata);
            } else {
                co_await ricevi(durata);
            }
        }
        chiudi();
    }

  private:
    // The only way a blocked read or write ends on time: the socket is closed under it.
    void chiudiAlle(orologio::time_point quando) {
        // Setting a new expiry cancels the earlier wait, so the latest call replaces the deadline
        // instead of adding one.
        chiusura_.expires_at(quando);
        chiusura_.async_wait([io = shared_from_this()](boost::system::error_code e) {
            // A wait moved to a later moment may still complete as if it had expired.
            if (!e && io->chiusura_.expiry() <= orologio::now()) {
                boost::system::error_code ignorato;
                io->socket_.close(ignorato);
            }
        });
    }

    void chiudi() {
        boost::system::error_code ignorato;
        socket_.close(ignorato);
        // Cancelled waits complete with an error, and their handlers then do nothing but drop
        // their references to this object.
        chiusura_.cancel();
        momentoConto_.cancel();
    }

    compito<> invia(std::chrono::milliseconds durata) {
        const auto inizio = orologio::now();
        // Replaces the header deadline. The loop below does not watch the duration itself: it
        // sends until the peer leaves or this close makes the write fail.
        chiudiAlle(inizio + durata + r_.opzioni.grazia);
        const auto zeri = net::buffer(r_.zeri);
        std::uint64_t inviati = 0;
        for (;;) {
            auto [errore, n] = co_await socket_.async_write_some(zeri, comeTupla);
            inviati += n;
            if (errore) {
                break;
            }
        }
        r_.log.scrivi({peer_, "tcp-down", orologio::now() - inizio, inviati});
    }

    compito<> ricevi(std::chrono::milliseconds durata) {
        inizio_ = orologio::now();
        // A client that goes silent is still let go once the count has had its chance.
        chiudiAlle(inizio_ + durata + r_.opzioni.attesaDrenaggio);
        momentoConto_.expires_at(inizio_ + durata);
        momentoConto_.async_wait([io = shared_from_this()](boost::system::error_code e) {
            if (!e) {
                io->mandaConto();
            }
        });
        const auto scarto = net::buffer(r_.scarto);
        for (;;) {
            // The read goes on while the count is written: the client may still be in the
            // middle of a large write and would never get to read the count otherwise.
            auto [errore, n] = co_await socket_.async_read_some(scarto, comeTupla);
            if (n > 0) {
                ricevuti_ += n;
                // Bytes that arrive after the count no longer move the end of the test, though
                // they are still read.
                if (!contoInviato_) {
                    ultimoArrivo_ = orologio::now();
                }
            }
            if (errore) {
                break;
            }
        }
        // Without any arrival before the count, `ultimoArrivo_` is still its zero default and the
        // present moment stands in.
        const auto fine = ultimoArrivo_ > inizio_ ? ultimoArrivo_ : orologio::now();
        // Once a count was sent, the log repeats that figure rather than the larger total read
        // while draining.
        r_.log.scrivi({peer_, "tcp-up", fine - inizio_, contoInviato_ ? conto_ : ricevuti_});
    }

    void mandaConto() {
        if (!socket_.is_open()) {
            return;
        }
        contoInviato_ = true;
        // Frozen here because the read loop goes on adding to `ricevuti_` during the write.
        conto_ = ricevuti_;
        protocollo::ScriviU64(bufferConto_, 0, conto_);
        // The buffer is a member since the write finishes after this function has returned.
        net::async_write(socket_, net::buffer(bufferConto_),
                         [io = shared_from_this()](boost::system::error_code e, std::size_t) {
                             if (!e) {
                                 // The drain wait starts afresh once the count is written: with a
                                 // 10 s test and the write done at 10.2 s, the close moves to 10.2
                                 // s plus `attesaDrenaggio`.
                                 io->chiudiAlle(orologio::now() + io->r_.opzioni.attesaDrenaggio);
                             }
                         });
    }

    tcp::socket socket_;
    net::steady_timer chiusura_;
    net::steady_timer momentoConto_;
    permesso posto_;
    risorse& r_;
    std::string peer_;

    orologio::time_point inizio_{};
    orologio::time_point ultimoArrivo_{};
    std::uint64_t ricevuti_ = 0;
    std::uint64_t conto_ = 0;
    bool contoInviato_ = false;
    std::array<std::uint8_t, protocollo::LunghezzaContoChiusura> bufferConto_{};
};

}  // namespace

void avviaGrezzoTCP(tcp::socket socket, permesso posto, risorse& r) {
    boost::system::error_code errore;
    const auto remoto = socket.remote_endpoint(errore);
    // The peer may already be gone; returning destroys the socket and the permit with it.
    if (errore) {
        return;
    }
    auto esecutore = socket.get_executor();
    auto flusso = std::make_shared<flussoGrezzo>(std::move(socket), std::move(posto), r,
                                                 testoIndirizzo(remoto.address()));
    // The coroutine itself holds only a bare `this`; co_spawn keeps the lambda, and so `flusso`,
    // alive until it ends.
    net::co_spawn(
        esecutore, [flusso]() { return flusso->esegui(); }, net::detached);
}

}  // namespace zorarezo::server
