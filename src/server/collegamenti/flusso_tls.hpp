// A TLS stream for the HTTPS sessions that moves ciphertext in large blocks. A general
// TLS stream hands the socket one record at a time (16 KiB, one system call and one
// completion each); a speed test moves gigabytes, so here many records are encrypted
// into one buffer and written with one call, and one socket read feeds as many records
// as it brought. One operation at a time: a session never reads and writes at once.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zorarezo::server {

// The TLS state and its two buffers, without I/O: the stream below moves the bytes.
class motoreTLS {
  public:
    // What a step needs next.
    enum class esito { fatto, leggere, errore };

    explicit motoreTLS(boost::asio::ssl::context& contesto);
    ~motoreTLS();
    motoreTLS(const motoreTLS&) = delete;
    motoreTLS& operator=(const motoreTLS&) = delete;

    esito stretta(boost::system::error_code& e);
    esito chiusura(boost::system::error_code& e);
    // Decrypts into the buffer what the received bytes hold, up to its size.
    esito decifra(std::span<std::uint8_t> dove, std::size_t& letti, boost::system::error_code& e);
    // Encrypts from the front of `dati` until the outgoing block is full; returns how many
    // plaintext bytes it took.
    std::size_t cifra(std::span<const std::uint8_t> dati, boost::system::error_code& e);
    bool cifraAncora() const { return uscita_.size() < BloccoUscita; }

    // Ciphertext waiting for the socket, and its release once written.
    boost::asio::const_buffer daScrivere() const {
        return boost::asio::buffer(uscita_.data(), uscita_.size());
    }
    // Of the plaintext encrypted since the last release, what whole records the first
    // `scritti` ciphertext bytes carried: what a reader could have decrypted.
    std::size_t consegnati(std::size_t scritti) const;
    void scritto();

    // Room for the next socket read, and the bytes it brought.
    boost::asio::mutable_buffer spazio();
    void ricevuti(std::size_t n);

    // The BIO's side.
    std::size_t leggiCifrato(char* dove, std::size_t quanti);
    void scriviCifrato(const char* dati, std::size_t quanti);

  private:
    static constexpr std::size_t BloccoUscita = 256 * 1024;
    static constexpr std::size_t BloccoEntrata = 256 * 1024;

    esito passo(int r, boost::system::error_code& e);

    SSL* ssl_;
    std::vector<std::uint8_t> entrata_;
    std::size_t inizio_ = 0;
    std::size_t fine_ = 0;
    std::vector<std::uint8_t> uscita_;
    // For each record in uscita_: where its ciphertext ends, and the plaintext it holds.
    std::vector<std::pair<std::size_t, std::size_t>> record_;
};

class flussoTLS {
  public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    flussoTLS(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& contesto)
        : strato_(std::move(socket)), motore_(std::make_unique<motoreTLS>(contesto)) {}

    executor_type get_executor() { return strato_.get_executor(); }
    next_layer_type& next_layer() { return strato_; }

    template <class Completamento>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Completamento&& c) {
        return boost::asio::async_compose<Completamento, void(boost::system::error_code)>(
            opStretta<false>{*this}, c, strato_);
    }

    // Sends close_notify and does not wait for the peer's: the connection ends anyway.
    template <class Completamento>
    auto async_shutdown(Completamento&& c) {
        return boost::asio::async_compose<Completamento, void(boost::system::error_code)>(
            opStretta<true>{*this}, c, strato_);
    }

    template <class Buffer, class Completamento>
    auto async_read_some(const Buffer& b, Completamento&& c) {
        return boost::asio::async_compose<Completamento,
                                          void(boost::system::error_code, std::size_t)>(
            opLettura<Buffer>{*this, b}, c, strato_);
    }

    template <class Buffer, class Completamento>
    auto async_write_some(const Buffer& b, Completamento&& c) {
        return boost::asio::async_compose<Completamento,
                                          void(boost::system::error_code, std::size_t)>(
            opScrittura<Buffer>{*this, b}, c, strato_);
    }

  private:
    using errore = boost::system::error_code;
    enum class fase { inizio, scrittura, lettura, fine };

    // A socket that ends while a record is still awaited: the peer never said it was done.
    static errore troncato(const errore& e) {
        return e == boost::asio::error::eof ? errore(boost::asio::ssl::error::stream_truncated) : e;
    }

    // Takes in what the socket operation a step waited for brought: the ciphertext it wrote
    // is released, the bytes it read go to the engine. An error there ends the operation.
    static errore ripresa(motoreTLS& m, fase stato, const errore& e, std::size_t n) {
        if (stato == fase::scrittura) {
            m.scritto();
            return e;
        }
        if (stato == fase::lettura) {
            if (e) return troncato(e);
            m.ricevuti(n);
        }
        return {};
    }

    template <bool Chiusura>
    struct opStretta {
        flussoTLS& f;
        fase stato = fase::inizio;
        errore esito{};

        template <class Self>
        void operator()(Self& self, errore e = {}, std::size_t n = 0) {
            auto& m = *f.motore_;
            if (stato == fase::fine) return self.complete(esito);
            if (const auto rotto = ripresa(m, stato, e, n)) return self.complete(rotto);
            const auto passo = Chiusura ? m.chiusura(esito) : m.stretta(esito);
            if (m.daScrivere().size() > 0) {
                // What the step wrote goes out first, even before an error: an alert.
                stato = fase::scrittura;
                if (passo == motoreTLS::esito::errore) stato = fase::fine;
                return boost::asio::async_write(f.strato_, m.daScrivere(), std::move(self));
            }
            if (passo == motoreTLS::esito::leggere) {
                stato = fase::lettura;
                return f.strato_.async_read_some(m.spazio(), std::move(self));
            }
            stato = fase::fine;
            boost::asio::post(f.strato_.get_executor(), std::move(self));
        }
    };

    template <class Buffer>
    struct opLettura {
        flussoTLS& f;
        Buffer b;
        fase stato = fase::inizio;
        errore esito{};
        std::size_t letti = 0;

        template <class Self>
        void operator()(Self& self, errore e = {}, std::size_t n = 0) {
            auto& m = *f.motore_;
            if (stato == fase::fine) return self.complete(esito, letti);
            if (const auto rotto = ripresa(m, stato, e, n)) return self.complete(rotto, 0);
            motoreTLS::esito passo = motoreTLS::esito::fatto;
            for (auto i = boost::asio::buffer_sequence_begin(b);
                 i != boost::asio::buffer_sequence_end(b) && passo == motoreTLS::esito::fatto;
                 ++i) {
                const boost::asio::mutable_buffer pezzo = *i;
                std::size_t n2 = 0;
                passo =
                    m.decifra({static_cast<std::uint8_t*>(pezzo.data()), pezzo.size()}, n2, esito);
                letti += n2;
                if (n2 < pezzo.size()) break;
            }
            if (letti > 0 || passo == motoreTLS::esito::errore ||
                boost::asio::buffer_size(b) == 0) {
                if (letti > 0) esito = {};
                stato = fase::fine;
                return boost::asio::post(f.strato_.get_executor(), std::move(self));
            }
            if (m.daScrivere().size() > 0) {
                // A reply the peer's records asked for (a key update) goes before waiting.
                stato = fase::scrittura;
                return boost::asio::async_write(f.strato_, m.daScrivere(), std::move(self));
            }
            stato = fase::lettura;
            f.strato_.async_read_some(m.spazio(), std::move(self));
        }
    };

    template <class Buffer>
    struct opScrittura {
        flussoTLS& f;
        Buffer b;
        fase stato = fase::inizio;
        errore esito{};
        std::size_t presi = 0;

        template <class Self>
        void operator()(Self& self, errore e = {}, std::size_t n = 0) {
            auto& m = *f.motore_;
            if (stato == fase::scrittura) {
                const std::size_t arrivati = e ? m.consegnati(n) : presi;
                m.scritto();
                return self.complete(e, arrivati);
            }
            if (stato == fase::fine) return self.complete(esito, 0);
            for (auto i = boost::asio::buffer_sequence_begin(b);
                 i != boost::asio::buffer_sequence_end(b) && m.cifraAncora() && !esito; ++i) {
                const boost::asio::const_buffer pezzo = *i;
                const std::size_t presiQui =
                    m.cifra({static_cast<const std::uint8_t*>(pezzo.data()), pezzo.size()}, esito);
                presi += presiQui;
                if (presiQui < pezzo.size()) break;
            }
            if (esito || m.daScrivere().size() == 0) {
                // A failed record is the end of the connection: nothing more goes out.
                m.scritto();
                stato = fase::fine;
                return boost::asio::post(f.strato_.get_executor(), std::move(self));
            }
            stato = fase::scrittura;
            boost::asio::async_write(f.strato_, m.daScrivere(), std::move(self));
        }
    };

    next_layer_type strato_;
    std::unique_ptr<motoreTLS> motore_;
};

}  // namespace zorarezo::server
