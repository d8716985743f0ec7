/*
 * Makes a single delivery, as an HTTP POST through libcurl or as a child process, and reduces its
 * outcome to true or false. Both ways wait in short steps of Sguardo and look at fermo between
 * them; libcurl applies the time limit to a transfer, while the command's loop checks its own. The
 * two URL functions shorten a URL for display and agree that its host part ends at the first /, ?
 * or # after the scheme.
 */
#include "sorveglianza/deposito/consegna.hpp"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <memory>
#include <thread>

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono_literals;

// How soon a stop is noticed while a transfer or a command is under way.
constexpr auto Sguardo = 20ms;

// pronte is initialised after a, by order of declaration, and guards the destructor: only a list
// that was set up is destroyed. Copies are barred, as two of them would destroy the same list.
struct azioniFiglio {
    posix_spawn_file_actions_t a{};
    const bool pronte = posix_spawn_file_actions_init(&a) == 0;
    azioniFiglio() = default;
    azioniFiglio(const azioniFiglio&) = delete;
    azioniFiglio& operator=(const azioniFiglio&) = delete;
    ~azioniFiglio() {
        if (pronte) posix_spawn_file_actions_destroy(&a);
    }
};

// Claims the whole answer as consumed. A smaller count would make libcurl abort the transfer, and
// without this function it would print the body to standard output.
std::size_t scarta(char*, std::size_t dimensione, std::size_t n, void*) {
    return dimensione * n;
}

}  // namespace

std::string soloOspite(std::string_view url) {
    const auto schema = url.find("://");
    // Text without a scheme is not echoed, since there is no telling which part of it is the host.
    if (schema == std::string_view::npos) return "(webhook)";
    return senzaCredenziali(url.substr(0, url.find_first_of("/?#", schema + 3)));
}

std::string senzaCredenziali(std::string_view url) {
    const auto schema = url.find("://");
    if (schema == std::string_view::npos) return std::string(url);
    const auto inizio = schema + 3;
    // The last @ before the path counts, so a password that holds an @ is cut whole: u:p@q@h
    // becomes h. An @ in the path or query is left alone.
    const auto chiocciola = url.substr(0, url.find_first_of("/?#", inizio)).rfind('@');
    if (chiocciola == std::string_view::npos || chiocciola < inizio) return std::string(url);
    return std::string(url.substr(0, inizio)) + std::string(url.substr(chiocciola + 1));
}

bool inviaWebhook(const std::string& url, const std::string& corpo,
                  const std::vector<std::string>& intestazioni, std::chrono::milliseconds limite,
                  const std::atomic<bool>& fermo) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(),
                                                                curl_easy_cleanup);
    const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> m(curl_multi_init(),
                                                                  curl_multi_cleanup);
    if (!h || !m) return false;
    curl_slist* lista = nullptr;
    for (const auto& i : intestazioni) {
        curl_slist* piu = curl_slist_append(lista, i.c_str());
        if (piu == nullptr) {
            // A failed append leaves the earlier list untouched and still ours to free.
            curl_slist_free_all(lista);
            return false;
        }
        lista = piu;
    }
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> righe(lista,
                                                                            curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    // libcurl does not copy the body, so corpo must outlive the transfer. The explicit size below
    // sends it whole even if it contains a NUL.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, corpo.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, righe.get());
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, scarta);
    // The multi interface, so that the wait for a receiver is cut by a stop, not only by
    // the time limit.
    if (curl_multi_add_handle(m.get(), h.get()) != CURLM_OK) return false;
    int inCorso = 1;
    while (inCorso > 0 && !fermo) {
        if (curl_multi_perform(m.get(), &inCorso) != CURLM_OK) break;
        if (inCorso > 0) {
            curl_multi_poll(m.get(), nullptr, 0, static_cast<int>(Sguardo.count()), nullptr);
        }
    }
    // Starts as a failure: after a stop or a multi error no completion message arrives, and the
    // delivery must not count as made.
    CURLcode esito = CURLE_ABORTED_BY_CALLBACK;
    int restanti = 0;
    while (const CURLMsg* msg = curl_multi_info_read(m.get(), &restanti)) {
        if (msg->msg == CURLMSG_DONE) esito = msg->data.result;
    }
    // Detached first, because the multi handle, declared last of the two, is destroyed before the
    // easy one.
    curl_multi_remove_handle(m.get(), h.get());
    if (esito != CURLE_OK) return false;
    long stato = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &stato);
    // 204 counts as delivered; 302 does not, as the redirect is not followed.
    return stato >= 200 && stato < 300;
}

bool eseguiComando(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::milliseconds limite, const std::atomic<bool>& fermo) {
    // The pointers borrow the strings of argv and env, and each array ends in a null as
    // posix_spawnp requires. argv must hold at least the program's name, taken from a[0].
    std::vector<char*> a;
    for (const auto& x : argv) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    std::vector<char*> e;
    for (const auto& x : env) e.push_back(const_cast<char*>(x.c_str()));
    e.push_back(nullptr);
    // Whatever another thread opened without close-on-exec (a connection accepted a moment
    // ago, a library's socket) stays out of the command too.
    azioniFiglio azioni;
    if (!azioni.pronte || posix_spawn_file_actions_addclosefrom_np(&azioni.a, 3) != 0) {
        return false;
    }
    pid_t pid = 0;
    // On failure there is no child, so nothing is left to wait for.
    if (posix_spawnp(&pid, a[0], &azioni.a, nullptr, a.data(), e.data()) != 0) return false;
    // Polled with a bound: a command that hangs is killed, never waited for forever.
    const auto fine = std::chrono::steady_clock::now() + limite;
    int stato = 0;
    while (::waitpid(pid, &stato, WNOHANG) == 0) {
        // The second waitpid, after the kill, collects the child so that it does not stay behind
        // as a zombie.
        if (fermo || std::chrono::steady_clock::now() >= fine) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &stato, 0);
            return false;
        }
        std::this_thread::sleep_for(Sguardo);
    }
    // Both tests are needed: a command ended by a signal has no exit status to compare.
    return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

}  // namespace zorarezo::sorveglianza
