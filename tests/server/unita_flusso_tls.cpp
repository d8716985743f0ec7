// The HTTPS sessions' TLS engine against a real TLS client in memory: records it writes
// in one block, records it reads from socket reads cut anywhere, and the count of
// plaintext a reader could have decrypted from a cut write.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/collegamenti/flusso_tls.hpp"
#include "server/collegamenti/tls.hpp"

namespace zorarezo::server {
namespace {

std::vector<std::uint8_t> motivo(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return v;
}

// Our engine as the server, an OpenSSL client on memory BIOs, and the wire between them.
class coppiaTLS {
  public:
    coppiaTLS()
        : contesto_(contestoTLS("", "", {"prova", {}, {}})),
          motore_(contesto_),
          ctxCliente_(SSL_CTX_new(TLS_client_method())),
          cliente_(SSL_new(ctxCliente_)),
          daServer_(BIO_new(BIO_s_mem())),
          aServer_(BIO_new(BIO_s_mem())) {
        SSL_set_bio(cliente_, daServer_, aServer_);
        SSL_set_connect_state(cliente_);
    }
    ~coppiaTLS() {
        SSL_free(cliente_);
        SSL_CTX_free(ctxCliente_);
    }

    bool stretta() {
        for (int giro = 0; giro < 10; ++giro) {
            SSL_do_handshake(cliente_);
            alServer(cifratoDelCliente(), 1 << 30);
            boost::system::error_code e;
            const auto esito = motore_.stretta(e);
            alCliente();
            if (esito == motoreTLS::esito::errore) return false;
            if (esito == motoreTLS::esito::fatto && SSL_is_init_finished(cliente_)) return true;
        }
        return false;
    }

    std::vector<std::uint8_t> cifratoDelCliente() {
        std::vector<std::uint8_t> v(BIO_ctrl_pending(aServer_));
        if (!v.empty()) BIO_read(aServer_, v.data(), static_cast<int>(v.size()));
        return v;
    }

    // Hands the server's engine `dati` in socket reads of at most `pezzo` bytes, and
    // after each read decrypts what it can.
    std::vector<std::uint8_t> alServer(const std::vector<std::uint8_t>& dati, std::size_t pezzo,
                                       boost::system::error_code* fine = nullptr) {
        std::vector<std::uint8_t> chiaro;
        for (std::size_t da = 0; da < dati.size();) {
            const auto spazio = motore_.spazio();
            const std::size_t n = std::min({pezzo, dati.size() - da, spazio.size()});
            std::memcpy(spazio.data(), dati.data() + da, n);
            motore_.ricevuti(n);
            da += n;
            if (!SSL_is_init_finished(cliente_)) continue;
            for (;;) {
                std::uint8_t b[10000];
                std::size_t letti = 0;
                boost::system::error_code e;
                const auto esito = motore_.decifra(b, letti, e);
                chiaro.insert(chiaro.end(), b, b + letti);
                if (esito == motoreTLS::esito::errore && fine != nullptr) *fine = e;
                if (esito != motoreTLS::esito::fatto) break;
            }
        }
        return chiaro;
    }

    void alCliente() {
        const auto b = motore_.daScrivere();
        BIO_write(daServer_, b.data(), static_cast<int>(b.size()));
        motore_.scritto();
    }

    // Plaintext the client decrypts from the ciphertext given so far.
    std::size_t leggiCliente(const std::uint8_t* cifrato, std::size_t n,
                             std::vector<std::uint8_t>& chiaro) {
        if (n > 0) BIO_write(daServer_, cifrato, static_cast<int>(n));
        std::uint8_t b[20000];
        std::size_t letti = 0;
        while (SSL_read_ex(cliente_, b, sizeof b, &letti) == 1) {
            chiaro.insert(chiaro.end(), b, b + letti);
        }
        return chiaro.size();
    }

    SSL* cliente() { return cliente_; }
    motoreTLS& motore() { return motore_; }

  private:
    boost::asio::ssl::context contesto_;
    motoreTLS motore_;
    SSL_CTX* ctxCliente_;
    SSL* cliente_;
    BIO* daServer_;
    BIO* aServer_;
};

TEST(MotoreTLS, ACutWriteCountsOnlyTheRecordsAReaderCouldDecrypt) {
    coppiaTLS c;
    ASSERT_TRUE(c.stretta());
    const auto dati = motivo(100'000);
    boost::system::error_code e;
    ASSERT_EQ(c.motore().cifra(dati, e), dati.size());
    ASSERT_FALSE(e);
    const auto b = c.motore().daScrivere();
    const std::vector<std::uint8_t> cifrato(static_cast<const std::uint8_t*>(b.data()),
                                            static_cast<const std::uint8_t*>(b.data()) + b.size());

    // Cuts just before, at and just after every record's end, read off the record headers.
    std::vector<std::size_t> tagli{0, 3};
    for (std::size_t fine = 0; fine + 5 <= cifrato.size();) {
        fine += 5 + (std::size_t{cifrato[fine + 3]} << 8 | cifrato[fine + 4]);
        for (const std::size_t t : {fine - 1, fine, fine + 1}) {
            if (t <= cifrato.size() && t > tagli.back()) tagli.push_back(t);
        }
    }
    ASSERT_GE(tagli.size(), 3 * 7u) << "100 000 bytes should take seven records";
    std::vector<std::uint8_t> chiaro;
    std::size_t dato = 0;
    for (const std::size_t t : tagli) {
        const std::size_t decifrati = c.leggiCliente(cifrato.data() + dato, t - dato, chiaro);
        dato = t;
        EXPECT_EQ(c.motore().consegnati(t), decifrati) << "cut after " << t << " bytes";
    }
    EXPECT_EQ(chiaro, dati);
}

TEST(MotoreTLS, ReadsRecordsHoweverTheSocketCutsThem) {
    for (const std::size_t pezzo : {std::size_t{1}, std::size_t{5}, std::size_t{4096},
                                    std::size_t{16 * 1024 + 22}, std::size_t{1 << 20}}) {
        SCOPED_TRACE(pezzo);
        coppiaTLS c;
        ASSERT_TRUE(c.stretta());
        const auto dati = motivo(70'000);
        std::size_t scritti = 0;
        ASSERT_EQ(SSL_write_ex(c.cliente(), dati.data(), dati.size(), &scritti), 1);
        SSL_shutdown(c.cliente());
        boost::system::error_code fine;
        EXPECT_EQ(c.alServer(c.cifratoDelCliente(), pezzo, &fine), dati);
        // close_notify is the end of the stream, which HTTP reads as the peer leaving.
        EXPECT_EQ(fine, boost::asio::error::eof);
    }
}

}  // namespace
}  // namespace zorarezo::server
