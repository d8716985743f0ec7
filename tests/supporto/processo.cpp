#include "processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <stdexcept>
#include <utility>

#include "../lentezza.hpp"

extern char** environ;

namespace prova {
namespace {

using orologio = std::chrono::steady_clock;

struct tubo {
    int fd[2] = {-1, -1};
    tubo() {
        if (::pipe2(fd, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
    }
    ~tubo() {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    int prendi(int i) { return std::exchange(fd[i], -1); }
};

pid_t lancia(const std::vector<std::string>& argomenti, int ingresso, int uscita, int errori) {
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    if (ingresso >= 0) {
        posix_spawn_file_actions_adddup2(&azioni, ingresso, 0);
    }
    if (uscita >= 0) {
        posix_spawn_file_actions_adddup2(&azioni, uscita, 1);
    }
    if (errori >= 0) {
        posix_spawn_file_actions_adddup2(&azioni, errori, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : argomenti) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, argv[0], &azioni, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&azioni);
    if (e != 0) {
        throw std::runtime_error("cannot start " + argomenti[0]);
    }
    return pid;
}

// Waits for a child without blocking forever; -1 when it is still running.
std::optional<int> aspetta(pid_t pid, std::chrono::milliseconds limite) {
    const auto fine = orologio::now() + limite;
    for (;;) {
        int stato = 0;
        const pid_t r = ::waitpid(pid, &stato, WNOHANG);
        if (r == pid) {
            return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
        }
        if (r < 0 || orologio::now() >= fine) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

void uccidi(pid_t pid) {
    ::kill(pid, SIGKILL);
    aspetta(pid, 5s);
}

// One run of a program to its end: what it wrote, how it ended, how long it took.
struct corsa {
    int attesa = 0;  // the status waitpid gave
    bool uccisa = false;
    std::string out, err;
    std::chrono::milliseconds durata{0};
};

void chiudi(int& fd) {
    if (fd >= 0) {
        ::close(std::exchange(fd, -1));
    }
}

corsa corri(const std::vector<std::string>& argomenti, const std::string& ingresso,
            std::chrono::milliseconds limite, bool conErrori, lettoriChiusi chiusi) {
    tubo in, out, err;
    const auto inizio = orologio::now();
    const pid_t pid = lancia(argomenti, in.fd[0], out.fd[1], conErrori ? err.fd[1] : -1);
    ::close(in.prendi(0));
    ::close(out.prendi(1));
    ::close(err.prendi(1));
    int scrivi = in.prendi(1);
    int letture[2] = {out.prendi(0), conErrori ? err.prendi(0) : -1};
    if (chiusi.out) {
        chiudi(letture[0]);
    }
    if (chiusi.err) {
        chiudi(letture[1]);
    }
    ::fcntl(scrivi, F_SETFL, O_NONBLOCK);
    if (ingresso.empty()) {
        chiudi(scrivi);
    }
    corsa c;
    std::string* destinazioni[2] = {&c.out, &c.err};
    std::size_t scritti = 0;
    // The limit is there to end a hang, never to judge a speed: all of it is slack.
    const auto scadenza = inizio + entro(0ms, limite);
    // Once killed, the pipes close with the process; the second bound is for a descendant
    // that kept them open.
    const auto ultima = scadenza + 5s;
    while ((letture[0] >= 0 || letture[1] >= 0) && orologio::now() < ultima) {
        if (!c.uccisa && orologio::now() >= scadenza) {
            ::kill(pid, SIGKILL);
            c.uccisa = true;
            chiudi(scrivi);
        }
        pollfd fds[3] = {{letture[0], POLLIN, 0}, {letture[1], POLLIN, 0}, {scrivi, POLLOUT, 0}};
        if (::poll(fds, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (scrivi >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(scrivi, ingresso.data() + scritti, ingresso.size() - scritti);
            if (n > 0) {
                scritti += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN) || scritti == ingresso.size()) {
                chiudi(scrivi);
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (letture[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char pezzo[65536];
            const ssize_t n = ::read(letture[i], pezzo, sizeof pezzo);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                chiudi(letture[i]);
            } else {
                destinazioni[i]->append(pezzo, static_cast<std::size_t>(n));
            }
        }
    }
    for (int* f : {&scrivi, &letture[0], &letture[1]}) {
        chiudi(*f);
    }
    // With its readers gone the program may still run: the limit holds all the same.
    for (;;) {
        const pid_t r = ::waitpid(pid, &c.attesa, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            break;
        }
        if (!c.uccisa && orologio::now() >= scadenza) {
            ::kill(pid, SIGKILL);
            c.uccisa = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    c.durata = std::chrono::duration_cast<std::chrono::milliseconds>(orologio::now() - inizio);
    return c;
}

esitoProcesso raccogli(const std::vector<std::string>& argomenti, std::chrono::seconds limite,
                       lettoriChiusi chiusi) {
    corsa c = corri(argomenti, "", limite, true, chiusi);
    esitoProcesso e;
    e.stato = (!c.uccisa && WIFEXITED(c.attesa)) ? WEXITSTATUS(c.attesa) : -1;
    e.out = std::move(c.out);
    e.err = std::move(c.err);
    e.durata = c.durata;
    return e;
}

}  // namespace

esito esegui(const std::vector<std::string>& argomenti, const std::string& ingresso,
             std::chrono::milliseconds limite) {
    const corsa c = corri(argomenti, ingresso, limite, false, {});
    esito r;
    r.uscita = c.out;
    if (!c.uccisa) {
        r.stato = WIFEXITED(c.attesa) ? WEXITSTATUS(c.attesa) : 128 + WTERMSIG(c.attesa);
    }
    return r;
}

esitoProcesso eseguiClient(const std::vector<std::string>& argomenti, std::chrono::seconds limite,
                           lettoriChiusi chiusi) {
    std::vector<std::string> tutti = {ZORAREZO_BIN};
    tutti.insert(tutti.end(), argomenti.begin(), argomenti.end());
    return raccogli(tutti, limite, chiusi);
}

esitoProcesso eseguiProgramma(const std::vector<std::string>& argomenti,
                              std::chrono::seconds limite) {
    return raccogli(argomenti, limite, {});
}

serverAvviato::serverAvviato(std::vector<std::string> argomenti) {
    const auto ha = [&](const std::string& nome) {
        return std::any_of(argomenti.begin(), argomenti.end(),
                           [&](const std::string& a) { return a.rfind(nome, 0) == 0; });
    };
    if (!ha("--http-port")) {
        argomenti.insert(argomenti.end(), {"--http-port", "0"});
    }
    if (!ha("--raw-port")) {
        argomenti.insert(argomenti.end(), {"--raw-port", "0"});
    }
    // Not by prefix: --drain-timeout is another option.
    if (std::none_of(argomenti.begin(), argomenti.end(), [](const std::string& a) {
            return a.rfind("--drain-time", 0) == 0 && a.rfind("--drain-timeout", 0) != 0;
        })) {
        argomenti.insert(argomenti.end(), {"--drain-time", "0"});
    }
    if (!ha("--listen")) {
        argomenti.insert(argomenti.end(), {"--listen", "127.0.0.1"});
    }
    argomenti.insert(argomenti.begin(), ZORAREZO_SERVER_BIN);
    tubo err;
    pid_ = lancia(argomenti, -1, -1, err.fd[1]);
    ::close(err.prendi(1));
    tubo_ = err.prendi(0);
    try {
        lettore_ = std::thread([this] { leggiErrori(); });
    } catch (...) {
        ferma();
        throw;
    }

    // A constructor that throws runs no destructor: stop the server and its reader here,
    // or the still-joinable thread would end the whole test program.
    if (!attendiTesto("listening ", entro(0ms, 10s))) {
        ferma();
        throw std::runtime_error("the server did not start: " + errori());
    }
    std::smatch m;
    const std::string testo = errori();
    if (std::regex_search(testo, m, std::regex(R"(listening http=(\d+) https=(\d+) raw=(\d+))"))) {
        http = std::stoi(m[1]);
        https = std::stoi(m[2]);
        grezzo = std::stoi(m[3]);
    }
    if (std::regex_search(testo, m, std::regex(R"(listening http=.* metrics=(\d+))"))) {
        metriche = std::stoi(m[1]);
    }
}

serverAvviato::~serverAvviato() {
    ferma();
}

void serverAvviato::ferma() {
    if (!attendiFine(0ms)) {
        ::kill(pid_, SIGTERM);
        if (!attendiFine(5s)) {
            uccidi(pid_);
            stato_ = -1;
        }
    }
    // The pipe closes with the process, which ends the reader.
    if (lettore_.joinable()) {
        lettore_.join();
    }
    if (tubo_ >= 0) {
        ::close(std::exchange(tubo_, -1));
    }
}

void serverAvviato::leggiErrori() {
    char pezzo[4096];
    for (;;) {
        const ssize_t n = ::read(tubo_, pezzo, sizeof pezzo);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard blocco(mutex_);
        if (n <= 0) {
            chiuso_ = true;
            nuovo_.notify_all();
            return;
        }
        errori_.append(pezzo, static_cast<std::size_t>(n));
        nuovo_.notify_all();
    }
}

std::string serverAvviato::errori() const {
    std::lock_guard blocco(mutex_);
    return errori_;
}

bool serverAvviato::attendiTesto(const std::string& frammento,
                                 std::chrono::milliseconds limite) const {
    std::unique_lock blocco(mutex_);
    return nuovo_.wait_for(blocco, limite, [&] {
        return errori_.find(frammento) != std::string::npos || chiuso_;
    }) && errori_.find(frammento) != std::string::npos;
}

bool serverAvviato::vivo() {
    return !attendiFine(0ms);
}

std::optional<int> serverAvviato::attendiFine(std::chrono::milliseconds limite) {
    if (!stato_) {
        stato_ = aspetta(pid_, limite);
    }
    return stato_;
}

std::optional<int> serverAvviato::segnala(int segnale, std::chrono::milliseconds limite) {
    ::kill(pid_, segnale);
    return attendiFine(limite);
}

}  // namespace prova
