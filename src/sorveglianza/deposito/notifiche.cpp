#include "sorveglianza/deposito/notifiche.hpp"

#include <cctype>

#include "sorveglianza/deposito/canale_notifiche.hpp"
#include "sorveglianza/deposito/consegna.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {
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
    : log_(std::move(log)), conta_(std::make_unique<conteggioNotifiche>()) {
    for (auto& url : webhook) {
        const auto limite = imp.limiteRichiesta;
        auto nome = "webhook " + soloOspite(url);
        canali_.push_back(std::make_unique<canaleNotifiche>(
            std::move(nome),
            [url = std::move(url), limite](const notifica& n, const std::atomic<bool>& fermo) {
                return inviaWebhook(url, corpoNotifica(n), limite, fermo);
            },
            imp.tentativi, imp.primaPausa, imp.codaMassima, *conta_, log_));
    }
    for (auto& argv : comandi) {
        const auto limite = imp.limiteComando;
        auto nome = "command " + argv.front();
        canali_.push_back(std::make_unique<canaleNotifiche>(
            std::move(nome),
            [argv = std::move(argv), limite](const notifica& n, const std::atomic<bool>& fermo) {
                return eseguiComando(argv, ambienteNotifica(n), limite, fermo);
            },
            1, imp.primaPausa, imp.codaMassima, *conta_, log_));
    }
}

// The channels first: their workers count and log until they end.
codaNotifiche::~codaNotifiche() {
    canali_.clear();
}

void codaNotifiche::invia(notifica n) {
    if (canali_.empty()) return;
    for (std::size_t i = 0; i + 1 < canali_.size(); ++i) canali_[i]->invia(n);
    canali_.back()->invia(std::move(n));
}

bool codaNotifiche::attendiVuota(std::chrono::milliseconds limite) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    bool vuote = true;
    for (const auto& c : canali_) vuote = c->attendiVuota(fine) && vuote;
    return vuote;
}

std::uint64_t codaNotifiche::consegnate() const {
    return conta_->consegnate;
}

std::uint64_t codaNotifiche::fallite() const {
    return conta_->fallite;
}

}  // namespace zorarezo::sorveglianza
