#include "zorarezo/canale/profilo_http.hpp"

#include "zorarezo/canale/rete.hpp"

namespace zorarezo {
namespace {

void imposta(CURL* c, CURLoption opzione, long valore) {
    curl_easy_setopt(c, opzione, valore);
}
void imposta(CURL* c, CURLoption opzione, const char* valore) {
    curl_easy_setopt(c, opzione, valore);
}

// The library asks for each socket here, with the very address it then connects to: a
// check made on an earlier resolution could be undone by the next one.
curl_socket_t apriControllata(void* utente, curlsocktype, curl_sockaddr* indirizzo) {
    auto* guardia = static_cast<guardiaConnessioni*>(utente);
    if (auto perche = rete::vietato(guardia->via, &indirizzo->addr, indirizzo->addrlen)) {
        guardia->rifiuto = std::move(*perche);
        return CURL_SOCKET_BAD;
    }
    return static_cast<curl_socket_t>(rete::apriPresa(indirizzo->family, indirizzo->socktype));
}

}  // namespace

void profiloHTTP(CURL* c, bool insicuro, const impostazioni& imp, guardiaConnessioni& guardia) {
    imposta(c, CURLOPT_NOSIGNAL, 1L);
    imposta(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    imposta(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(imp.connessioneHTTP.count()));
    imposta(c, CURLOPT_TCP_KEEPALIVE, 1L);
    imposta(c, CURLOPT_TCP_KEEPIDLE, 30L);
    imposta(c, CURLOPT_TCP_KEEPINTVL, 30L);
    // Neither a proxy nor the environment's proxy variables.
    imposta(c, CURLOPT_PROXY, "");
    imposta(c, CURLOPT_NOPROXY, "*");
    const accesso& via = imp.via;
    // A pin names the very key the server holds, which is more than a chain and a name
    // vouch for; a self-signed certificate has neither a chain nor, reached by another of
    // the host's addresses, the right name. The library checks the pin without them.
    const bool conPin = !via.pin.empty();
    imposta(c, CURLOPT_SSL_VERIFYPEER, insicuro || conPin ? 0L : 1L);
    imposta(c, CURLOPT_SSL_VERIFYHOST, insicuro || conPin ? 0L : 2L);
    if (conPin) imposta(c, CURLOPT_PINNEDPUBLICKEY, via.pin.c_str());
    imposta(c, CURLOPT_MAXCONNECTS, 1L);
    imposta(c, CURLOPT_FOLLOWLOCATION, 1L);
    imposta(c, CURLOPT_MAXREDIRS, 10L);
    // A -server or a redirect may lead only to http or https, never to a file or another
    // protocol.
    imposta(c, CURLOPT_PROTOCOLS_STR, "http,https");
    imposta(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Set only when asked for, so that a run without these options is what it always was.
    if (!via.pemCA.empty()) {
        // Handed over as bytes: the library opening the path itself at each handshake
        // would wait on a FIFO put there after the option was checked.
        curl_blob pem{const_cast<char*>(via.pemCA.data()), via.pemCA.size(), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &pem);
    }
    if (via.famiglia != 0) {
        imposta(c, CURLOPT_IPRESOLVE, via.famiglia == 4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    }
    // "host!" makes it an address only, never taken for an interface name.
    if (!via.sorgente.empty()) imposta(c, CURLOPT_INTERFACE, ("host!" + via.sorgente).c_str());
    guardia.via.daFlotta = via.daFlotta;
    guardia.via.fonteFlotta = via.fonteFlotta;
    if (via.daFlotta) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, apriControllata);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &guardia);
    }
}

bool pinVerificabile() {
    CURL* c = curl_easy_init();
    if (c == nullptr) return false;
    // Any well-formed pin will do: only whether the option is built in is asked.
    const CURLcode codice = curl_easy_setopt(
        c, CURLOPT_PINNEDPUBLICKEY, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    curl_easy_cleanup(c);
    return codice == CURLE_OK;
}

bool erroreCertificato(CURLcode codice) {
    return codice == CURLE_PEER_FAILED_VERIFICATION || codice == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

}  // namespace zorarezo
