/*
 * Builds the server's TLS context: protocol limits first, then a certificate with its key, and
 * last the ALPN callback. The pair comes from the given files or is generated in memory, anew at
 * each call, so a self-signed one does not survive a restart. A failed load, key generation or
 * signature ends in one exception that carries OpenSSL's own reason.
 */
#include "server/tls.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace zorarezo::server {
namespace {

namespace ssl = boost::asio::ssl;

// The free function is part of the type, so the smart pointers below need no stored deleter and
// cannot be built with the wrong one.
template <auto Libera>
struct liberatore {
    template <class T>
    void operator()(T* p) const {
        Libera(p);
    }
};
using chiaveEVP = std::unique_ptr<EVP_PKEY, liberatore<EVP_PKEY_free>>;
using certificatoX509 = std::unique_ptr<X509, liberatore<X509_free>>;

// Takes the oldest entry of this thread's OpenSSL error queue, so call it right after the failing
// step. With an empty queue the text stays "unknown error".
[[noreturn]] void fallisci(const std::string& cosa) {
    char motivo[256] = "unknown error";
    if (const unsigned long e = ERR_get_error(); e != 0) {
        ERR_error_string_n(e, motivo, sizeof motivo);
    }
    throw std::runtime_error(cosa + ": " + motivo);
}

// Borrows `chiave`; the caller keeps it. The signature covers the other fields, so whatever is set
// on the certificate must be set before X509_sign.
certificatoX509 autofirmato(EVP_PKEY* chiave, const std::string& nomeComune) {
    certificatoX509 c(X509_new());
    if (!c || X509_set_version(c.get(), 2) != 1) {
        fallisci("cannot build a certificate");
    }
    // A random serial keeps browsers from mixing up certificates of successive starts.
    unsigned char casuale[16];
    if (RAND_bytes(casuale, sizeof casuale) != 1) {
        fallisci("no random bytes for the certificate serial");
    }
    // Clearing the top bit keeps the serial within 16 bytes: DER integers are signed, and a first
    // byte of 0x80 or more would need a zero byte in front.
    casuale[0] &= 0x7f;
    BIGNUM* numero = BN_bin2bn(casuale, sizeof casuale, nullptr);
    BN_to_ASN1_INTEGER(numero, X509_get_serialNumber(c.get()));
    BN_free(numero);

    // Valid from an hour ago, so a client whose clock runs a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 365L * 24 * 3600);
    X509_set_pubkey(c.get(), chiave);
    X509_NAME* nome = X509_get_subject_name(c.get());
    // X.509 allows a common name 64 characters at most, so a 70-byte name loses its last 6 bytes.
    const std::string cn = nomeComune.empty() ? "zorarezo-server" : nomeComune.substr(0, 64);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(c.get(), nome);
    if (X509_sign(c.get(), chiave, EVP_sha256()) == 0) {
        fallisci("cannot sign the self-signed certificate");
    }
    return c;
}

void usaAutofirmato(ssl::context& contesto, const std::string& nomeComune) {
    chiaveEVP chiave(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!chiave) {
        fallisci("cannot make a key for the self-signed certificate");
    }
    // The context takes its own references to both objects, so freeing these at the end of the
    // function is fine.
    const certificatoX509 c = autofirmato(chiave.get(), nomeComune);
    if (SSL_CTX_use_certificate(contesto.native_handle(), c.get()) != 1 ||
        SSL_CTX_use_PrivateKey(contesto.native_handle(), chiave.get()) != 1) {
        fallisci("cannot use the self-signed certificate");
    }
}

void usaFile(ssl::context& contesto, const std::string& certificato, const std::string& chiave) {
    if (SSL_CTX_use_certificate_chain_file(contesto.native_handle(), certificato.c_str()) != 1) {
        fallisci("cannot load certificate " + certificato);
    }
    if (SSL_CTX_use_PrivateKey_file(contesto.native_handle(), chiave.c_str(), SSL_FILETYPE_PEM) !=
        1) {
        fallisci("cannot load key " + chiave);
    }
    if (SSL_CTX_check_private_key(contesto.native_handle()) != 1) {
        fallisci("key " + chiave + " does not match certificate " + certificato);
    }
}

// Picks http/1.1 when offered. A client offering only other protocols still gets a
// handshake with no ALPN answer, and then an HTTP/1.1 server, rather than a failure.
int scegliProtocollo(SSL*, const unsigned char** scelto, unsigned char* lunghezza,
                     const unsigned char* offerti, unsigned int lunghezzaOfferti, void*) {
    // ALPN wire format: a length byte, then the name. It is static because `scelto` may point into
    // it after the callback returns.
    static constexpr unsigned char Nostro[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* uscita = nullptr;
    if (SSL_select_next_proto(&uscita, lunghezza, Nostro, sizeof Nostro, offerti,
                              lunghezzaOfferti) == OPENSSL_NPN_NEGOTIATED) {
        *scelto = uscita;
        return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

ssl::context contestoTLS(const std::string& certificato, const std::string& chiave,
                         const std::string& nomeComune) {
    ssl::context contesto(ssl::context::tls_server);
    contesto.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    // An empty `certificato` alone selects the self-signed pair; `chiave` is then ignored, and
    // `nomeComune` matters only in that case.
    if (certificato.empty()) {
        usaAutofirmato(contesto, nomeComune);
    } else {
        usaFile(contesto, certificato, chiave);
    }
    SSL_CTX_set_alpn_select_cb(contesto.native_handle(), scegliProtocollo, nullptr);
    return contesto;
}

}  // namespace zorarezo::server
