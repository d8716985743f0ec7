/*
 * Runs the server side of a TLS session purely in memory: a custom OpenSSL BIO stands where the
 * socket would be and points back to its engine. Ciphertext received goes in through spazio and
 * then ricevuti, and OpenSSL pulls it out while shaking hands or decrypting. What OpenSSL writes
 * piles up in one outgoing block, which the caller sends and then releases with scritto. When the
 * input runs dry, the BIO asks for a retry, which comes back to the caller as esito::leggere.
 */
#include "server/collegamenti/flusso_tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <stdexcept>

namespace zorarezo::server {
namespace {

// One record's worth of plaintext per call: each call's record then has a known end.
constexpr std::size_t PlaintextRecord = 16 * 1024;
// The most one record adds on the wire: header, tag, content type and padding room.
constexpr std::size_t MarginRecord = 512;

motoreTLS& motoreDi(BIO* b) {
    return *static_cast<motoreTLS*>(BIO_get_data(b));
}

int scriviBIO(BIO* b, const char* dati, std::size_t quanti, std::size_t* scritti) {
    motoreDi(b).scriviCifrato(dati, quanti);
    *scritti = quanti;
    return 1;
}

int leggiBIO(BIO* b, char* dove, std::size_t quanti, std::size_t* letti) {
    BIO_clear_retry_flags(b);
    *letti = motoreDi(b).leggiCifrato(dove, quanti);
    if (*letti == 0) {
        // Without the retry flag OpenSSL would report a failure instead of SSL_ERROR_WANT_READ,
        // and passo would end the session.
        BIO_set_retry_read(b);  // not the end: the next socket read brings more
        return 0;
    }
    return 1;
}

long controllaBIO(BIO*, int comando, long, void*) {
    // OpenSSL flushes the BIO during a handshake and needs success there, though the bytes are
    // already in the outgoing block.
    return comando == BIO_CTRL_FLUSH ? 1 : 0;
}

int creaBIO(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

// Made once and never changed afterwards; OpenSSL only reads it.
const BIO_METHOD* metodoBIO() {
    static BIO_METHOD* const metodo = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorarezo");
        if (m == nullptr || BIO_meth_set_write_ex(m, scriviBIO) != 1 ||
            BIO_meth_set_read_ex(m, leggiBIO) != 1 || BIO_meth_set_ctrl(m, controllaBIO) != 1 ||
            BIO_meth_set_create(m, creaBIO) != 1) {
            throw std::runtime_error("cannot set up the TLS transport");
        }
        return m;
    }();
    return metodo;
}

boost::system::error_code erroreSSL() {
    return {static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()};
}

}  // namespace

motoreTLS::motoreTLS(boost::asio::ssl::context& contesto)
    : ssl_(SSL_new(contesto.native_handle())), entrata_(BloccoEntrata) {
    BIO* b = ssl_ != nullptr ? BIO_new(metodoBIO()) : nullptr;
    if (b == nullptr) {
        // The destructor does not run when a constructor throws, so the session is freed here;
        // SSL_free accepts null.
        SSL_free(ssl_);
        throw std::runtime_error("cannot start a TLS session");
    }
    BIO_set_data(b, this);
    // The same BIO serves both directions and now belongs to ssl_, so SSL_free releases it too.
    SSL_set_bio(ssl_, b, b);
    SSL_set_accept_state(ssl_);
    // A record may start with the block one byte short of full, so room for one more record and
    // its margin avoids a reallocation: 262144 + 16384 + 512 = 279040 bytes.
    uscita_.reserve(BloccoUscita + PlaintextRecord + MarginRecord);
}

motoreTLS::~motoreTLS() {
    SSL_free(ssl_);
}

motoreTLS::esito motoreTLS::passo(int r, boost::system::error_code& e) {
    switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_NONE:
            return esito::fatto;
        case SSL_ERROR_WANT_READ:
            return esito::leggere;
        case SSL_ERROR_ZERO_RETURN:
            e = boost::asio::error::eof;  // the peer's close_notify
            return esito::errore;
        default:
            e = erroreSSL();
            // An empty error queue gives code 0, which callers would take for success.
            if (!e) e = boost::asio::ssl::error::unexpected_result;
            return esito::errore;
    }
}

motoreTLS::esito motoreTLS::stretta(boost::system::error_code& e) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    return r == 1 ? esito::fatto : passo(r, e);
}

motoreTLS::esito motoreTLS::chiusura(boost::system::error_code& e) {
    ERR_clear_error();
    const int r = SSL_shutdown(ssl_);
    // 0 means our close_notify is written but the peer's has not come, which is enough here.
    if (r >= 0) return esito::fatto;
    const auto p = passo(r, e);
    return p == esito::leggere ? esito::fatto : p;
}

motoreTLS::esito motoreTLS::decifra(std::span<std::uint8_t> dove, std::size_t& letti,
                                    boost::system::error_code& e) {
    letti = 0;
    while (letti < dove.size()) {
        ERR_clear_error();
        std::size_t n = 0;
        if (SSL_read_ex(ssl_, dove.data() + letti, dove.size() - letti, &n) != 1) {
            // Bytes decrypted by earlier turns stay counted in letti, even when this returns
            // leggere or errore.
            return passo(0, e);
        }
        letti += n;
    }
    return esito::fatto;
}

std::size_t motoreTLS::cifra(std::span<const std::uint8_t> dati, boost::system::error_code& e) {
    std::size_t presi = 0;
    while (presi < dati.size() && cifraAncora()) {
        const std::size_t pezzo = std::min(dati.size() - presi, PlaintextRecord);
        std::size_t n = 0;
        ERR_clear_error();
        if (SSL_write_ex(ssl_, dati.data() + presi, pezzo, &n) != 1) {
            passo(0, e);
            // passo leaves e clear when OpenSSL wants to read, but a write that stops must still
            // be seen as failed.
            if (!e) e = boost::asio::ssl::error::unexpected_result;
            break;
        }
        // The size after the write is where this record ends, counting anything queued ahead of
        // it.
        record_.emplace_back(uscita_.size(), n);
        presi += n;
    }
    return presi;
}

std::size_t motoreTLS::consegnati(std::size_t scritti) const {
    std::size_t testo = 0;
    for (const auto& [fine, n] : record_) {
        // A record cut short counts for nothing, since the peer cannot decrypt it. With records
        // ending at 1000 and 2000 that hold 900 bytes each, 1500 written bytes yield 900.
        if (fine > scritti) break;
        testo += n;
    }
    return testo;
}

void motoreTLS::scritto() {
    uscita_.clear();
    // The ends in record_ are offsets into uscita_, so both are emptied together.
    record_.clear();
}

boost::asio::mutable_buffer motoreTLS::spazio() {
    // What is left is less than one record: moving it to the front is cheap.
    if (inizio_ > 0) {
        std::memmove(entrata_.data(), entrata_.data() + inizio_, fine_ - inizio_);
        fine_ -= inizio_;
        inizio_ = 0;
    }
    return boost::asio::buffer(entrata_.data() + fine_, entrata_.size() - fine_);
}

void motoreTLS::ricevuti(std::size_t n) {
    fine_ = std::min(fine_ + n, entrata_.size());
}

std::size_t motoreTLS::leggiCifrato(char* dove, std::size_t quanti) {
    // Gives 0 once all received bytes are consumed, which leggiBIO turns into a retry.
    const std::size_t n = std::min(quanti, fine_ - inizio_);
    std::memcpy(dove, entrata_.data() + inizio_, n);
    inizio_ += n;
    return n;
}

void motoreTLS::scriviCifrato(const char* dati, std::size_t quanti) {
    // The same element type on both sides lets the insert be one memmove; from char it
    // converts byte by byte, which took a quarter of an HTTPS download's time.
    const auto* da = reinterpret_cast<const std::uint8_t*>(dati);
    uscita_.insert(uscita_.end(), da, da + quanti);
}

}  // namespace zorarezo::server
