#include "zorarezo/canale/lettura_avanti.hpp"

#if defined(__linux__)
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string_view>
#endif

namespace zorarezo {

#if defined(__linux__)
namespace {

// Four whole records at most: a burst in one call, and a quarter of a megabyte for four
// streams.
constexpr std::size_t bufferLettura = 4 * (16 * 1024 + 512);

CURLcode contestoTLS(CURL*, void* contesto, void*) {
    auto* ctx = static_cast<SSL_CTX*>(contesto);
    SSL_CTX_set_default_read_buffer_len(ctx, bufferLettura);
    SSL_CTX_set_read_ahead(ctx, 1);
    return CURLE_OK;
}

// The connection's TLS session while a request is under way, when libcurl runs on OpenSSL.
SSL* sessione(CURL* c) {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL) {
        return nullptr;
    }
    return static_cast<SSL*>(info->internals);
}

// What was read ahead is out of libcurl's sight: it asks only whether a decrypted record
// is waiting, and otherwise waits for the socket. A whole record already in the buffer with
// nothing more on its way (the end of a body on a connection kept open, or a record that
// carried only chunk framing just before it) would wait for the request's time limit.
// libcurl calls this after each pass over the connection, before it waits again: a whole
// record in the buffer is decrypted now, and a pause lifted at once makes libcurl read it
// without waiting for the socket. A record still arriving is left to that wait; an error
// is left for libcurl's own read to meet and report.
int dopoOgniPassata(void* utente, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    CURL* c = static_cast<CURL*>(utente);
    SSL* s = sessione(c);
    // During the handshake a read would drive it behind libcurl's back.
    if (s == nullptr || SSL_is_init_finished(s) == 0) return 0;
    if (SSL_pending(s) == 0 && SSL_has_pending(s) != 0) {
        char b = 0;
        ERR_clear_error();
        SSL_peek(s, &b, 1);
        ERR_clear_error();
    }
    if (SSL_pending(s) > 0) {
        curl_easy_pause(c, CURLPAUSE_RECV);
        curl_easy_pause(c, CURLPAUSE_CONT);
    }
    return 0;
}

}  // namespace

void leggiAvanti(CURL* c) {
    // The callbacks below take the library's objects as OpenSSL's: a libcurl built on
    // another TLS library, or with OpenSSL beside others but not chosen, keeps its own way.
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    if (v == nullptr || v->ssl_version == nullptr ||
        !std::string_view(v->ssl_version).starts_with("OpenSSL/")) {
        return;
    }
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, contestoTLS);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, dopoOgniPassata);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, c);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

#else

void leggiAvanti(CURL*) {}

#endif

}  // namespace zorarezo
