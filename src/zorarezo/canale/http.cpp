#include "zorarezo/canale/http.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <vector>

#include "zorarezo/canale/lettura_avanti.hpp"
#include "zorarezo/canale/profilo_http.hpp"

namespace zorarezo {

struct clienteHTTP::maniglia {
    CURL* curl = nullptr;
    char erroreDettaglio[CURL_ERROR_SIZE] = {};
    const lettore* corpo = nullptr;
    const fornitore* invio = nullptr;
    curl_slist* intestazioniPost = nullptr;
    bool fermato = false;
    // The last head that arrived ended with its empty line, and how many redirects had
    // been followed then: a later redirect means that head was not the answer.
    bool testaIntera = false;
    long redirezioniAllaTesta = -1;
    std::function<void(rete::maniglia)> allaChiusura;
    // Sockets opened and not yet closed, in order: a connect that tries two addresses at
    // once has two for a moment.
    std::vector<rete::maniglia> aperte;
    guardiaConnessioni guardia;

    ~maniglia() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        curl_slist_free_all(intestazioniPost);
    }
};

namespace {

std::size_t scriviCorpo(char* dati, std::size_t dimensione, std::size_t quanti, void* utente) {
    auto* m = static_cast<clienteHTTP::maniglia*>(utente);
    const std::size_t n = dimensione * quanti;
    if (m->corpo != nullptr && !(*m->corpo)(std::string_view(dati, n))) {
        m->fermato = true;
        return 0;  // libcurl ends the transfer with a write error, which here means done
    }
    return n;
}

std::size_t leggiCorpo(char* dati, std::size_t dimensione, std::size_t quanti, void* utente) {
    auto* m = static_cast<clienteHTTP::maniglia*>(utente);
    if (m->invio == nullptr) return 0;
    return (*m->invio)(std::span<char>(dati, dimensione * quanti));
}

std::size_t scriviTesta(char* dati, std::size_t dimensione, std::size_t quanti, void* utente) {
    auto* m = static_cast<clienteHTTP::maniglia*>(utente);
    const std::string_view riga(dati, dimensione * quanti);
    if (riga.starts_with("HTTP/")) {
        m->testaIntera = false;  // an interim or redirect head is followed by another
    } else if (riga == "\r\n" || riga == "\n") {
        m->testaIntera = true;
        long seguiti = 0;
        curl_easy_getinfo(m->curl, CURLINFO_REDIRECT_COUNT, &seguiti);
        m->redirezioniAllaTesta = seguiti;
    }
    return riga.size();
}

int presaAperta(void* utente, curl_socket_t presa, curlsocktype tipo) {
    auto* m = static_cast<clienteHTTP::maniglia*>(utente);
    if (tipo == CURLSOCKTYPE_IPCXN) m->aperte.push_back(static_cast<rete::maniglia>(presa));
    return CURL_SOCKOPT_OK;
}

int chiudiPresa(void* utente, curl_socket_t presa) {
    auto* m = static_cast<clienteHTTP::maniglia*>(utente);
    const auto p = static_cast<rete::maniglia>(presa);
    if (m->allaChiusura) m->allaChiusura(p);
    std::erase(m->aperte, p);
    rete::presa(p).chiudi();
    return 0;
}

}  // namespace

void inizializzaHTTP() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

clienteHTTP::clienteHTTP(bool insicuro, const impostazioni& imp)
    : m_(std::make_unique<maniglia>()) {
    m_->curl = curl_easy_init();
    if (m_->curl == nullptr) throw std::runtime_error("cannot create an HTTP client");
    profiloHTTP(m_->curl, insicuro, imp, m_->guardia);
    curl_easy_setopt(m_->curl, CURLOPT_ERRORBUFFER, m_->erroreDettaglio);
    curl_easy_setopt(m_->curl, CURLOPT_WRITEFUNCTION, scriviCorpo);
    curl_easy_setopt(m_->curl, CURLOPT_WRITEDATA, m_.get());
    curl_easy_setopt(m_->curl, CURLOPT_HEADERFUNCTION, scriviTesta);
    curl_easy_setopt(m_->curl, CURLOPT_HEADERDATA, m_.get());
    curl_easy_setopt(m_->curl, CURLOPT_SOCKOPTFUNCTION, presaAperta);
    curl_easy_setopt(m_->curl, CURLOPT_SOCKOPTDATA, m_.get());
    curl_easy_setopt(m_->curl, CURLOPT_CLOSESOCKETFUNCTION, chiudiPresa);
    curl_easy_setopt(m_->curl, CURLOPT_CLOSESOCKETDATA, m_.get());
}

clienteHTTP::~clienteHTTP() = default;

void clienteHTTP::perTrasferimenti() {
    curl_easy_setopt(m_->curl, CURLOPT_BUFFERSIZE, 1L << 20);
    // The read callback is offered this size less the chunk framing, so 1 MiB pieces fit.
    curl_easy_setopt(m_->curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
    leggiAvanti(m_->curl);
}

// Within a transfer, this libcurl names its active socket only once the connection has been
// kept for reuse, that is not during the first request on it; the socket it opened last and
// has not closed is the same one, as one connection at most is kept (CURLOPT_MAXCONNECTS).
rete::maniglia clienteHTTP::presaAttiva() const {
    curl_socket_t presa = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_->curl, CURLINFO_ACTIVESOCKET, &presa) == CURLE_OK &&
        presa != CURL_SOCKET_BAD) {
        return static_cast<rete::maniglia>(presa);
    }
    return m_->aperte.empty() ? rete::nessuna : m_->aperte.back();
}

void clienteHTTP::allaChiusura(std::function<void(rete::maniglia)> avviso) {
    m_->allaChiusura = std::move(avviso);
}

esitoHTTP clienteHTTP::ottieni(const std::string& url, const lettore& corpo) {
    return ottieni(url, corpo, limite_);
}

esitoHTTP clienteHTTP::ottieni(const std::string& url, const lettore& corpo,
                               std::chrono::milliseconds limite) {
    curl_easy_setopt(m_->curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_->curl, CURLOPT_HTTPHEADER, nullptr);
    return esegui(url, corpo, limite);
}

esitoHTTP clienteHTTP::invia(const std::string& url, const fornitore& corpo,
                             const lettore& risposta, std::chrono::milliseconds limite) {
    CURL* c = m_->curl;
    if (m_->intestazioniPost == nullptr) {
        // No length: the body goes chunked. The empty Expect stops libcurl from waiting
        // for a 100 Continue that many servers never send.
        for (const char* h :
             {"Content-Type: application/octet-stream", "Transfer-Encoding: chunked", "Expect:"}) {
            m_->intestazioniPost = curl_slist_append(m_->intestazioniPost, h);
        }
    }
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, m_->intestazioniPost);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, leggiCorpo);
    curl_easy_setopt(c, CURLOPT_READDATA, m_.get());
    m_->invio = &corpo;
    auto e = esegui(url, risposta, limite);
    m_->invio = nullptr;
    return e;
}

esitoHTTP clienteHTTP::esegui(const std::string& url, const lettore& corpo,
                              std::chrono::milliseconds limite) {
    CURL* c = m_->curl;
    m_->corpo = &corpo;
    m_->fermato = false;
    m_->testaIntera = false;
    m_->redirezioniAllaTesta = -1;
    m_->erroreDettaglio[0] = '\0';
    m_->guardia.rifiuto.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
    const CURLcode codice = curl_easy_perform(c);
    m_->corpo = nullptr;

    esitoHTTP e;
    long stato = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &stato);
    e.risposta = stato > 0;
    e.codice = stato;
    if (const char* ip = nullptr;
        curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
        e.indirizzo = ip;
    }
    long seguiti = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &seguiti);
    e.testa = m_->testaIntera && seguiti == m_->redirezioniAllaTesta &&
              codice != CURLE_TOO_MANY_REDIRECTS;
    e.fermato = m_->fermato;
    if (codice != CURLE_OK && !(codice == CURLE_WRITE_ERROR && e.fermato)) {
        // An address the fleet's rules refused says more than the library's failure to
        // connect, which is all it knows of it.
        e.vietato = !m_->guardia.rifiuto.empty();
        e.errore = e.vietato                        ? m_->guardia.rifiuto
                   : m_->erroreDettaglio[0] != '\0' ? m_->erroreDettaglio
                                                    : curl_easy_strerror(codice);
        e.certificato = erroreCertificato(codice);
    }
    return e;
}

}  // namespace zorarezo
