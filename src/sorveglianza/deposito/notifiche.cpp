#include "sorveglianza/deposito/notifiche.hpp"

#include <array>
#include <cctype>

#include "sorveglianza/deposito/canale_notifiche.hpp"
#include "sorveglianza/deposito/consegna.hpp"
#include "sorveglianza/deposito/frase_notifica.hpp"
#include "zorarezo/resa/json.hpp"

namespace zorarezo::sorveglianza {

namespace {

enum class forma {
    testo,
    numero,        // a bare number in JSON
    soloAmbiente,  // a command's only: the JSON body stays what its receivers already parse
};

// What a notification says besides its figures, under the names receivers read: the
// webhook's JSON keys, and in upper case after ZORAREZO_ a command's variables. Receivers
// and scripts rely on these words, so they stay English whatever the API calls the same
// things.
struct campoNotifica {
    std::string_view nome;
    forma f;
    std::string (*valore)(const notifica&);
};

constexpr std::array<campoNotifica, 8> campi{{
    {"event", forma::testo, [](const notifica& n) { return n.evento; }},
    {"incident", forma::numero, [](const notifica& n) { return std::to_string(n.incidente); }},
    {"kind", forma::testo, [](const notifica& n) { return std::string(testoIncidente(n.tipo)); }},
    {"server", forma::testo, [](const notifica& n) { return n.server; }},
    {"probe", forma::testo, [](const notifica& n) { return n.sonda; }},
    {"rule", forma::testo, [](const notifica& n) { return n.regole; }},
    {"time", forma::testo, [](const notifica& n) { return n.quando; }},
    {"sentence", forma::soloAmbiente, fraseNotifica},
}};

constexpr std::string_view tipoJSON = "Content-Type: application/json";
constexpr std::string_view tipoTesto = "Content-Type: text/plain; charset=utf-8";

// A chat shows the one text field it knows by name.
richiestaWebhook inJSON(std::string_view chiave, const notifica& n) {
    return {"{" + testoJSON(chiave) + ":" + testoJSON(fraseNotifica(n)) + "}",
            {std::string(tipoJSON)}};
}

std::string variabile(std::string_view chiave) {
    std::string nome = "ZORAREZO_";
    for (const char c : chiave) {
        nome += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return nome;
}

}  // namespace

std::string corpoNotifica(const notifica& n) {
    std::string o = "{";
    for (const auto& c : campi) {
        if (c.f == forma::soloAmbiente) continue;
        const auto v = c.valore(n);
        o += testoJSON(c.nome) + ":" + (c.f == forma::numero ? v : testoJSON(v)) + ",";
    }
    o += "\"figures\":{";
    bool primo = true;
    for (const auto& [chiave, valore] : n.figure) {
        if (!primo) o += ',';
        primo = false;
        o += testoJSON(chiave) + ":" + valore;
    }
    return o + "}}";
}

richiestaWebhook richiestaNotifica(const notifica& n, formatoWebhook f) {
    switch (f) {
        case formatoWebhook::json:
            return {corpoNotifica(n), {std::string(tipoJSON)}};
        case formatoWebhook::slack:
            return inJSON("text", n);
        case formatoWebhook::discord:
            return inJSON("content", n);
        case formatoWebhook::ntfy:
            // The title is the notice's headline on a phone, the body its text.
            return {fraseNotifica(n),
                    {std::string(tipoTesto), "Title: zorarezo-watch: incident " + n.evento}};
        case formatoWebhook::testo:
            return {fraseNotifica(n), {std::string(tipoTesto)}};
    }
    return {corpoNotifica(n), {std::string(tipoJSON)}};
}

std::vector<std::string> ambienteNotifica(const notifica& n) {
    std::vector<std::string> o;
    for (const auto& c : campi) o.push_back(variabile(c.nome) + "=" + c.valore(n));
    o.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    for (const auto& [chiave, valore] : n.figure) {
        // A text figure is a JSON string: its quotes are not part of the value.
        std::string v = valore;
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        o.push_back(variabile(chiave) + "=" + v);
    }
    return o;
}

codaNotifiche::codaNotifiche(std::vector<std::string> webhook,
                             std::vector<std::vector<std::string>> comandi,
                             impostazioniNotifiche imp, registro log)
    : log_(std::move(log)), conta_(std::make_unique<conteggioNotifiche>()) {
    for (auto& url : webhook) {
        const auto limite = imp.limiteRichiesta;
        const auto formato = imp.formato;
        auto nome = "webhook " + soloOspite(url);
        canali_.push_back(std::make_unique<canaleNotifiche>(
            std::move(nome),
            [url = std::move(url), limite, formato](const notifica& n,
                                                    const std::atomic<bool>& fermo) {
                const auto r = richiestaNotifica(n, formato);
                return inviaWebhook(url, r.corpo, r.intestazioni, limite, fermo);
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
