/*
 * Builds the server's TLS context and describes the certificate it ends up serving. contestoTLS
 * restricts protocols and ciphers, then installs either a certificate and key read from files or a
 * fresh self-signed pair, whose names nomiPerAscolto can work out beforehand from the node, host
 * and listening address. pinChiavePubblica and certificatoPEM read the certificate back from the
 * finished context, so they work the same for both sources. Failures surface as
 * std::runtime_error, mostly through fallisci, which adds OpenSSL's reason.
 */
#include "server/collegamenti/tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "comune/file_sicuro.hpp"

namespace zorarezo::server {
namespace {

namespace ssl = boost::asio::ssl;

// The freeing function is a template argument, so the deleter holds no state and a unique_ptr
// using it stays as small as a raw pointer.
template <auto Libera>
struct liberatore {
    template <class T>
    void operator()(T* p) const {
        Libera(p);
    }
};
using chiaveEVP = std::unique_ptr<EVP_PKEY, liberatore<EVP_PKEY_free>>;
using certificatoX509 = std::unique_ptr<X509, liberatore<X509_free>>;
using nomiGenerali = std::unique_ptr<GENERAL_NAMES, liberatore<GENERAL_NAMES_free>>;
using estensione = std::unique_ptr<X509_EXTENSION, liberatore<X509_EXTENSION_free>>;

// TLS 1.2 only with forward secrecy and an AEAD cipher, for ECDSA and RSA keys alike;
// TLS 1.3 suites are all of that kind already.
constexpr const char* Cifrari12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Decides whether a name may go into the certificate as a DNS entry. 253 is the longest DNS name
// in text form. Explicit ranges keep the test independent of the locale, and refuse spaces,
// underscores, colons and non-ASCII bytes.
bool nomeDNS(const std::string& nome) {
    if (nome.empty() || nome.size() > 253 || nome.front() == '.' || nome.front() == '-') {
        return false;
    }
    return std::all_of(nome.begin(), nome.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// Takes the oldest error off OpenSSL's queue, so call it right after the failing call; with an
// empty queue the reason reads "unknown error".
[[noreturn]] void fallisci(const std::string& cosa) {
    char motivo[256] = "unknown error";
    if (const unsigned long e = ERR_get_error(); e != 0) {
        ERR_error_string_n(e, motivo, sizeof motivo);
    }
    throw std::runtime_error(cosa + ": " + motivo);
}

// Takes ownership of valore in every case: freed on failure, otherwise handed to the new
// GENERAL_NAME, which the list then owns. A null valore means the caller failed to build it, so
// callers need no error path of their own.
void aggiungiNome(GENERAL_NAMES* nomi, int tipo, ASN1_STRING* valore) {
    GENERAL_NAME* n = GENERAL_NAME_new();
    if (n == nullptr || valore == nullptr) {
        GENERAL_NAME_free(n);
        ASN1_STRING_free(valore);
        fallisci("cannot name the self-signed certificate");
    }
    GENERAL_NAME_set0_value(n, tipo, valore);
    sk_GENERAL_NAME_push(nomi, n);
}

// Adds the subjectAltName extension, which is where modern clients look for the host name or
// address instead of the common name.
void nomiAlternativi(X509* c, const nomiCertificato& nomi) {
    nomiGenerali elenco(GENERAL_NAMES_new());
    if (!elenco) {
        fallisci("cannot name the self-signed certificate");
    }
    for (const auto& d : nomi.dns) {
        ASN1_IA5STRING* v = ASN1_IA5STRING_new();
        if (v != nullptr && ASN1_STRING_set(v, d.data(), static_cast<int>(d.size())) != 1) {
            ASN1_IA5STRING_free(v);
            v = nullptr;
        }
        // A failed allocation and a failed copy both arrive here as null, and aggiungiNome throws
        // for either.
        aggiungiNome(elenco.get(), GEN_DNS, v);
    }
    for (const auto& a : nomi.ip) {
        ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
        bool fatto = false;
        if (a.is_v4()) {
            const auto b = a.to_v4().to_bytes();
            fatto = v != nullptr && ASN1_OCTET_STRING_set(v, b.data(), b.size()) == 1;
        } else {
            const auto b = a.to_v6().to_bytes();
            fatto = v != nullptr && ASN1_OCTET_STRING_set(v, b.data(), b.size()) == 1;
        }
        if (!fatto) {
            ASN1_OCTET_STRING_free(v);
            v = nullptr;
        }
        aggiungiNome(elenco.get(), GEN_IPADD, v);
    }
    // The extension must hold at least one name, so with none it is left out altogether.
    if (sk_GENERAL_NAME_num(elenco.get()) == 0) {
        return;
    }
    // The 0 marks the extension as not critical and -1 appends it. X509_add_ext stores a copy, so
    // this one is still freed here.
    estensione e(X509V3_EXT_i2d(NID_subject_alt_name, 0, elenco.get()));
    if (!e || X509_add_ext(c, e.get(), -1) != 1) {
        fallisci("cannot add the subjectAltName");
    }
}

// Builds a certificate signed by its own key. The signature covers the other fields, so anything
// added must be set before X509_sign.
certificatoX509 autofirmato(EVP_PKEY* chiave, const nomiCertificato& nomi) {
    const std::string& nomeComune = nomi.comune;
    certificatoX509 c(X509_new());
    // Versions are encoded from zero: 2 means X.509 v3, the first version that allows extensions.
    if (!c || X509_set_version(c.get(), 2) != 1) {
        fallisci("cannot build a certificate");
    }
    // A random serial keeps browsers from mixing up certificates of successive starts.
    unsigned char casuale[16];
    if (RAND_bytes(casuale, sizeof casuale) != 1) {
        fallisci("no random bytes for the certificate serial");
    }
    // DER integers are signed, so a set top bit would need an extra leading zero byte; clearing it
    // (0xff becomes 0x7f) keeps the serial within 16 bytes.
    casuale[0] &= 0x7f;
    BIGNUM* numero = BN_bin2bn(casuale, sizeof casuale, nullptr);
    BN_to_ASN1_INTEGER(numero, X509_get_serialNumber(c.get()));
    BN_free(numero);

    // Starting an hour in the past lets clients whose clocks run slightly behind accept a
    // certificate made just now.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 365L * 24 * 3600);
    X509_set_pubkey(c.get(), chiave);
    X509_NAME* nome = X509_get_subject_name(c.get());
    const std::string cn = nomeComune.empty() ? "zorarezo-server" : nomeComune.substr(0, 64);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer equal to subject is what makes it self-signed. The name is copied, so this must
    // follow the common name entry.
    X509_set_issuer_name(c.get(), nome);
    nomiAlternativi(c.get(), nomi);
    if (X509_sign(c.get(), chiave, EVP_sha256()) == 0) {
        fallisci("cannot sign the self-signed certificate");
    }
    return c;
}

// Each call makes a new P-256 key, so the public key pin changes with every context built this
// way. The context takes its own references, and the local owners can release theirs on return.
void usaAutofirmato(ssl::context& contesto, const nomiCertificato& nomi) {
    chiaveEVP chiave(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!chiave) {
        fallisci("cannot make a key for the self-signed certificate");
    }
    const certificatoX509 c = autofirmato(chiave.get(), nomi);
    if (SSL_CTX_use_certificate(contesto.native_handle(), c.get()) != 1 ||
        SSL_CTX_use_PrivateKey(contesto.native_handle(), chiave.get()) != 1) {
        fallisci("cannot use the self-signed certificate");
    }
}

// Far beyond any real chain or key, so that a path naming something endless is refused.
constexpr std::size_t MassimoPEM = std::size_t{1} << 20;

std::string leggiPEM(const std::string& percorso, const std::string& cosa) {
    auto letto = leggiFileSicuro(percorso, MassimoPEM);
    // Not fallisci: the library has no error of its own to add.
    if (!letto.errore.empty()) {
        throw std::runtime_error("cannot load " + cosa + " " + percorso + ": " + letto.errore);
    }
    // Without the move the text would be copied, leaving a second copy of a private key that
    // usaFile's wipe does not reach.
    return std::move(letto.testo);
}

// Read through the safe reader rather than by OpenSSL's own file calls, which would wait
// forever on a FIFO or read a device without end.
void usaFile(ssl::context& contesto, const std::string& certificato, const std::string& chiave) {
    const auto catena = leggiPEM(certificato, "certificate");
    auto privata = leggiPEM(chiave, "key");
    boost::system::error_code errore;
    contesto.use_certificate_chain(boost::asio::buffer(catena), errore);
    if (errore) fallisci("cannot load certificate " + certificato);
    contesto.use_private_key(boost::asio::buffer(privata), ssl::context::pem, errore);
    // Wiped before the error is checked, because fallisci throws and would skip it.
    OPENSSL_cleanse(privata.data(), privata.size());
    if (errore) fallisci("cannot load key " + chiave);
    // Two files that each load can still belong to different pairs; this stops the context from
    // being built rather than leaving handshakes to fail.
    if (SSL_CTX_check_private_key(contesto.native_handle()) != 1) {
        fallisci("key " + chiave + " does not match certificate " + certificato);
    }
}

// Picks http/1.1 when offered. A client offering only other protocols still gets a
// handshake with no ALPN answer, and then an HTTP/1.1 server, rather than a failure.
int scegliProtocollo(SSL*, const unsigned char** scelto, unsigned char* lunghezza,
                     const unsigned char* offerti, unsigned int lunghezzaOfferti, void*) {
    // ALPN lists are length-prefixed, and 8 is the length of "http/1.1". The selected pointer may
    // point into this array and is read after the callback returns, hence static.
    static constexpr unsigned char Nostro[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* uscita = nullptr;
    if (SSL_select_next_proto(&uscita, lunghezza, Nostro, sizeof Nostro, offerti,
                              lunghezzaOfferti) == OPENSSL_NPN_NEGOTIATED) {
        *scelto = uscita;
        return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

// The pointer is borrowed from the context: callers must not free it or keep it beyond the
// context's life.
X509* servito(ssl::context& contesto) {
    X509* c = SSL_CTX_get0_certificate(contesto.native_handle());
    if (c == nullptr) throw std::runtime_error("no certificate in use");
    return c;
}

}  // namespace

// Collects the names for a self-signed certificate. The node name is always kept as the common
// name, but becomes a DNS entry only if it passes nomeDNS: "nodo 1" does not, because of the
// space. Equal host and node names give one entry.
nomiCertificato nomiPerAscolto(const std::string& nodo, const std::string& host,
                               const boost::asio::ip::address& ascolto) {
    nomiCertificato nomi{nodo, {}, {}};
    for (const auto& n : {host, nodo}) {
        if (nomeDNS(n) && std::find(nomi.dns.begin(), nomi.dns.end(), n) == nomi.dns.end()) {
            nomi.dns.push_back(n);
        }
    }
    if (ascolto.is_unspecified()) {
        nomi.ip = {boost::asio::ip::address_v4::loopback(),
                   boost::asio::ip::address_v6::loopback()};
    } else {
        nomi.ip = {ascolto};
    }
    return nomi;
}

ssl::context contestoTLS(const std::string& certificato, const std::string& chiave,
                         const nomiCertificato& nomi) {
    ssl::context contesto(ssl::context::tls_server);
    contesto.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX* nativo = contesto.native_handle();
    // Renegotiation only lets a client make the server redo expensive work at will.
    SSL_CTX_set_options(nativo, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_set_min_proto_version(nativo, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(nativo, Cifrari12) != 1) {
        fallisci("cannot restrict the TLS configuration");
    }
    // The certificate path alone makes the choice: when it is empty chiave is ignored, and when it
    // is set nomi is ignored.
    if (certificato.empty()) {
        usaAutofirmato(contesto, nomi);
    } else {
        usaFile(contesto, certificato, chiave);
    }
    SSL_CTX_set_alpn_select_cb(contesto.native_handle(), scegliProtocollo, nullptr);
    return contesto;
}

// Hashes the encoded public key rather than the whole certificate, so the pin survives a renewal
// that keeps the same key. The result has the form curl accepts for a pinned public key.
std::string pinChiavePubblica(ssl::context& contesto) {
    X509* c = servito(contesto);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself, which is why it is released with
    // OPENSSL_free after hashing.
    const int lunghezza = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(c), &der);
    if (lunghezza <= 0) fallisci("cannot encode the certificate's public key");
    unsigned char impronta[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(lunghezza), impronta);
    OPENSSL_free(der);
    // Four characters for every three bytes, and the terminator EVP_EncodeBlock writes.
    char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    // The 32-byte digest gives 4 * 11 = 44 characters; the returned count leaves out the
    // terminator.
    const int scritti =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64), impronta, sizeof impronta);
    return "sha256//" + std::string(base64, static_cast<std::size_t>(scritti));
}

// Writes only the served certificate, without its private key or any intermediate certificates
// loaded with it.
std::string certificatoPEM(ssl::context& contesto) {
    X509* c = servito(contesto);
    std::unique_ptr<BIO, liberatore<BIO_free>> memoria(BIO_new(BIO_s_mem()));
    if (!memoria || PEM_write_bio_X509(memoria.get(), c) != 1) {
        fallisci("cannot write the certificate as PEM");
    }
    char* dati = nullptr;
    const long lunghezza = BIO_get_mem_data(memoria.get(), &dati);
    // dati points into the BIO's own memory, which goes away with memoria, so the text is copied
    // out before returning.
    return std::string(dati, static_cast<std::size_t>(lunghezza));
}

}  // namespace zorarezo::server
