// Notifications of incidents, each opening and each closing once: a queue and a worker per
// receiver, so a slow or dead receiver never holds up the schedule nor the other receivers. A
// webhook is a POST retried with growing pauses, as JSON fields or as one sentence for a chat;
// a command runs without a shell with the fields, the sentence and the figures in its
// environment. Failed deliveries are logged and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorveglianza/lavori/incidenti.hpp"

namespace zorarezo::sorveglianza {

// A rule of the incident beside this result's figure for it: at an opening the rules the
// result broke, at a closing every rule with the figure that now keeps it.
struct figuraRegola {
    std::string regola;  // as written
    std::string chiave;
    std::optional<double> valore;  // nullopt where the result lacks the figure
};

struct notifica {
    std::string evento;  // "opened" or "closed"
    tipoIncidente tipo = tipoIncidente::regole;
    std::string server;
    std::string sonda;
    std::string regole;  // the rules, or the error of the failed test
    std::string quando;  // ISO 8601 UTC
    std::int64_t incidente = 0;
    std::vector<std::pair<std::string, std::string>> figure;  // the result's, as text
    std::vector<figuraRegola> perRegola;
    std::string dal;                             // ISO 8601 UTC: when the incident opened
    std::optional<std::chrono::seconds> durata;  // at a closing, how long it was open
    std::string cruscotto;  // the dashboard's URL, empty when only this machine reaches it
};

// What a webhook's body is: the fields as JSON, or the sentence in the shape a chat service
// displays.
enum class formatoWebhook { json, slack, discord, ntfy, testo };

struct richiestaWebhook {
    std::string corpo;
    std::vector<std::string> intestazioni;  // "Name: value", Content-Type first
};

// The JSON body of a webhook.
std::string corpoNotifica(const notifica& n);

richiestaWebhook richiestaNotifica(const notifica& n, formatoWebhook f);

// ZORAREZO_EVENT, ZORAREZO_SERVER, …, ZORAREZO_SENTENCE and one ZORAREZO_<KEY> per figure,
// upper case.
std::vector<std::string> ambienteNotifica(const notifica& n);

struct impostazioniNotifiche {
    int tentativi = 6;                                               // per webhook and notification
    std::chrono::milliseconds primaPausa = std::chrono::seconds(2);  // doubled after each
    std::chrono::milliseconds limiteRichiesta = std::chrono::seconds(10);
    std::chrono::milliseconds limiteComando = std::chrono::seconds(30);
    std::size_t codaMassima = 1000;  // per receiver; beyond this the oldest are dropped and counted
    formatoWebhook formato = formatoWebhook::json;  // of every webhook
};

class canaleNotifiche;
struct conteggioNotifiche;

// Every notification goes to every receiver, each receiver with a queue of its own.
class codaNotifiche {
  public:
    using registro = std::function<void(std::string_view)>;
    codaNotifiche(std::vector<std::string> webhook, std::vector<std::vector<std::string>> comandi,
                  impostazioniNotifiche imp, registro log);
    // Stops at once: an attempt under way and a pause between retries are cut short, and
    // every notification not delivered is logged.
    ~codaNotifiche();
    codaNotifiche(const codaNotifiche&) = delete;
    codaNotifiche& operator=(const codaNotifiche&) = delete;

    void invia(notifica n);
    // Waits until every queue is empty and its worker idle, at most `limite`; true if so.
    bool attendiVuota(std::chrono::milliseconds limite);

    std::uint64_t consegnate() const;
    std::uint64_t fallite() const;

  private:
    registro log_;
    std::unique_ptr<conteggioNotifiche> conta_;
    std::vector<std::unique_ptr<canaleNotifiche>> canali_;
};

}  // namespace zorarezo::sorveglianza
