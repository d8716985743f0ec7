#include "sorveglianza/deposito/notifiche.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <memory>

#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
namespace {

// Scheme and host only: a webhook's path and query often carry its token.
std::string soloOspite(std::string_view url) {
    const auto schema = url.find("://");
    if (schema == std::string_view::npos) return "(webhook)";
    const auto fine = url.find_first_of("/?#", schema + 3);
    std::string o(url.substr(0, fine));
    if (const auto chiocciola = o.find('@'); chiocciola != std::string::npos) {
        o.erase(schema + 3, chiocciola - schema - 2);  // user:password@
    }
    return o;
}

std::size_t scarta(char*, std::size_t dimensione, std::size_t n, void*) {
    return dimensione * n;
}

}  // namespace

std::string corpoNotifica(const notifica& n) {
    std::string o = "{\"event\":" + testoJSON(n.evento) +
                    ",\"incident\":" + std::to_string(n.incidente) +
                    ",\"kind\":" + testoJSON(n.tipo) + ",\"server\":" + testoJSON(n.server) +
                    ",\"probe\":" + testoJSON(n.sonda) + ",\"rule\":" + testoJSON(n.regole) +
                    ",\"time\":" + testoJSON(n.quando) + ",\"figures\":{";
    bool primo = true;
    for (const auto& [chiave, valore] : n.figure) {
        if (!primo) o += ',';
        primo = false;
        o += testoJSON(chiave) + ":" + valore;
    }
    return o + "}}";
}

std::vector<std::string> ambienteNotifica(const notifica& n) {
    std::vector<std::string> o = {
        "ZORAREZO_EVENT=" + n.evento, "ZORAREZO_INCIDENT=" + std::to_string(n.incidente),
        "ZORAREZO_KIND=" + n.tipo,    "ZORAREZO_SERVER=" + n.server,
        "ZORAREZO_PROBE=" + n.sonda,  "ZORAREZO_RULE=" + n.regole,
        "ZORAREZO_TIME=" + n.quando,  "PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const auto& [chiave, valore] : n.figure) {
        std::string nome = "ZORAREZO_";
        for (const char c : chiave) {
            nome += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // A text figure is a JSON string: its quotes are not part of the value.
        std::string v = valore;
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        o.push_back(nome + "=" + v);
    }
    return o;
}

codaNotifiche::codaNotifiche(std::vector<std::string> webhook,
                             std::vector<std::vector<std::string>> comandi,
                             impostazioniNotifiche imp, registro log)
    : webhook_(std::move(webhook)),
      comandi_(std::move(comandi)),
      imp_(imp),
      log_(std::move(log)),
      lavoratore_([this] { lavora(); }) {}

codaNotifiche::~codaNotifiche() {
    {
        const std::lock_guard blocco(mutex_);
        fine_ = true;
    }
    cambio_.notify_all();
    lavoratore_.join();
}

void codaNotifiche::invia(notifica n) {
    if (webhook_.empty() && comandi_.empty()) return;
    {
        const std::lock_guard blocco(mutex_);
        if (coda_.size() >= imp_.codaMassima) {
            coda_.pop_front();
            ++fallite_;
            log_("notification queue full: the oldest notification was dropped");
        }
        coda_.push_back(std::move(n));
    }
    cambio_.notify_all();
}

bool codaNotifiche::attendiVuota(std::chrono::milliseconds limite) {
    std::unique_lock blocco(mutex_);
    return cambio_.wait_for(blocco, limite, [this] { return coda_.empty() && !occupato_; });
}

bool codaNotifiche::pausa(std::chrono::milliseconds d) {
    std::unique_lock blocco(mutex_);
    return !cambio_.wait_for(blocco, d, [this] { return fine_; });
}

void codaNotifiche::lavora() {
    while (true) {
        notifica n;
        {
            std::unique_lock blocco(mutex_);
            occupato_ = false;
            cambio_.notify_all();
            cambio_.wait(blocco, [this] { return fine_ || !coda_.empty(); });
            if (fine_) return;
            n = std::move(coda_.front());
            coda_.pop_front();
            occupato_ = true;
        }
        const std::string corpo = corpoNotifica(n);
        for (const auto& url : webhook_) {
            bool fatto = false;
            auto attesa = imp_.primaPausa;
            for (int i = 0; i < imp_.tentativi && !fatto; ++i) {
                if (i > 0 && !pausa(attesa)) return;
                if (i > 0) attesa *= 2;
                fatto = webhook(url, corpo);
            }
            fatto ? ++consegnate_ : ++fallite_;
            if (!fatto) {
                log_("webhook " + soloOspite(url) + ": incident " + std::to_string(n.incidente) +
                     " not delivered after " + std::to_string(imp_.tentativi) + " attempts");
            }
        }
        const auto env = ambienteNotifica(n);
        for (const auto& argv : comandi_) {
            const bool fatto = comando(argv, env);
            fatto ? ++consegnate_ : ++fallite_;
            if (!fatto)
                log_("command " + argv.front() + " failed for incident " +
                     std::to_string(n.incidente));
        }
    }
}

bool codaNotifiche::webhook(const std::string& url, const std::string& corpo) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(),
                                                                curl_easy_cleanup);
    if (!h) return false;
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> intestazioni(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, corpo.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, intestazioni.get());
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(imp_.limiteRichiesta.count()));
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, scarta);
    if (curl_easy_perform(h.get()) != CURLE_OK) return false;
    long stato = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &stato);
    return stato >= 200 && stato < 300;
}

bool codaNotifiche::comando(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
    std::vector<char*> a;
    for (const auto& x : argv) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    std::vector<char*> e;
    for (const auto& x : env) e.push_back(const_cast<char*>(x.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return false;
    // Polled with a bound: a command that hangs is killed, never waited for forever.
    const auto limite = std::chrono::steady_clock::now() + imp_.limiteComando;
    int stato = 0;
    while (::waitpid(pid, &stato, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= limite || !pausa(std::chrono::milliseconds(20))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &stato, 0);
            return false;
        }
    }
    return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

}  // namespace zorarezo::sorveglianza
