// Notifications of incidents, each opening and each closing once: a queue of their own with
// one worker, so a slow or dead receiver never holds up the schedule. A webhook is a JSON
// POST retried with growing pauses; a command runs without a shell with the figures in its
// environment. Failed deliveries are logged and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorarezo::sorveglianza {

struct notifica {
    std::string evento;  // "opened" or "closed"
    std::string tipo;    // "regole" or "guasto"
    std::string server;
    std::string sonda;
    std::string regole;  // the rules, or the error of the failed test
    std::string quando;  // ISO 8601 UTC
    std::int64_t incidente = 0;
    std::vector<std::pair<std::string, std::string>> figure;  // the result's, as text
};

// The JSON body of a webhook.
std::string corpoNotifica(const notifica& n);

// ZORAREZO_EVENT, ZORAREZO_SERVER, … and one ZORAREZO_<KEY> per figure, upper case.
std::vector<std::string> ambienteNotifica(const notifica& n);

struct impostazioniNotifiche {
    int tentativi = 6;                                               // per webhook and notification
    std::chrono::milliseconds primaPausa = std::chrono::seconds(2);  // doubled after each
    std::chrono::milliseconds limiteRichiesta = std::chrono::seconds(10);
    std::chrono::milliseconds limiteComando = std::chrono::seconds(30);
    std::size_t codaMassima = 1000;  // beyond this the oldest are dropped and counted
};

class codaNotifiche {
  public:
    using registro = std::function<void(std::string_view)>;
    codaNotifiche(std::vector<std::string> webhook, std::vector<std::vector<std::string>> comandi,
                  impostazioniNotifiche imp, registro log);
    ~codaNotifiche();  // stops at once: a pause between retries is cut short
    codaNotifiche(const codaNotifiche&) = delete;
    codaNotifiche& operator=(const codaNotifiche&) = delete;

    void invia(notifica n);
    // Waits until the queue is empty and the worker idle, at most `limite`; true if so.
    bool attendiVuota(std::chrono::milliseconds limite);

    std::uint64_t consegnate() const { return consegnate_; }
    std::uint64_t fallite() const { return fallite_; }

  private:
    void lavora();
    bool webhook(const std::string& url, const std::string& corpo);
    bool comando(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    bool pausa(std::chrono::milliseconds d);  // false when stopping

    std::vector<std::string> webhook_;
    std::vector<std::vector<std::string>> comandi_;
    impostazioniNotifiche imp_;
    registro log_;
    std::mutex mutex_;
    std::condition_variable cambio_;
    std::deque<notifica> coda_;
    bool occupato_ = false;
    bool fine_ = false;
    std::atomic<std::uint64_t> consegnate_{0};
    std::atomic<std::uint64_t> fallite_{0};
    std::thread lavoratore_;
};

}  // namespace zorarezo::sorveglianza
