/*
 * Runs the client binary as a child process and collects its two output streams, its exit status
 * and its running time. One poll loop drains both pipes together, so that the child cannot block
 * on a full pipe while the other is being read. Once both are closed, a second loop waits for the
 * child to exit. Both loops enforce the same time limit with SIGKILL.
 */
#include "processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace prova {

esitoProcesso eseguiClient(const std::vector<std::string>& argomenti, std::chrono::seconds limite,
                           lettoriChiusi chiusi) {
    int fuori[2], errori[2];
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies dup2
    // makes on its standard streams stay open.
    if (::pipe2(fuori, O_CLOEXEC) != 0 || ::pipe2(errori, O_CLOEXEC) != 0) return {};
    const auto inizio = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fuori[1], STDOUT_FILENO);
        ::dup2(errori[1], STDERR_FILENO);
        std::vector<char*> argv;
        std::string bin = ZORAREZO_BIN;
        argv.push_back(bin.data());
        // execv wants writable char pointers, so the arguments are copied into strings that live
        // until the call. If it fails, the child exits with 127.
        std::vector<std::string> copia = argomenti;
        for (auto& a : copia) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fuori[1]);
    ::close(errori[1]);
    // The parent has given up its write ends by now; with them open, end of file would never
    // arrive.
    esitoProcesso e;
    std::array<pollfd, 2> fds{pollfd{fuori[0], POLLIN, 0}, pollfd{errori[0], POLLIN, 0}};
    int aperti = 2;
    for (auto [chiuso, i] : {std::pair{chiusi.out, 0}, std::pair{chiusi.err, 1}}) {
        if (!chiuso) continue;
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a closed stream keeps its place in the array.
        fds[i].fd = -1;
        --aperti;
    }
    const auto scadenza = inizio + limite;
    bool ucciso = false;
    while (aperti > 0) {
        const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(
            scadenza - std::chrono::steady_clock::now());
        if (resto.count() <= 0 && !ucciso) {
            ::kill(pid, SIGKILL);
            ucciso = true;
        }
        // The extra millisecond makes up for the truncation: 5.4 ms left waits 6, so poll wakes
        // past the deadline. After the kill, waits of one second drain what is left.
        const int rc = ::poll(fds.data(), fds.size(), ucciso ? 1000 : int(resto.count()) + 1);
        if (rc < 0 && errno == EINTR) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up may come without POLLIN; reading then returns 0 and closes the stream
            // below.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --aperti;
            } else {
                (i == 0 ? e.out : e.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // With both readers gone there was nothing to read: the limit still holds.
    int stato = 0;
    while (::waitpid(pid, &stato, WNOHANG) == 0) {
        if (!ucciso && std::chrono::steady_clock::now() >= scadenza) {
            ::kill(pid, SIGKILL);
            ucciso = true;
        }
        ::usleep(5000);
    }
    // -1 covers both a child ended by a signal and one that overran its limit.
    e.stato = (!ucciso && WIFEXITED(stato)) ? WEXITSTATUS(stato) : -1;
    e.durata = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - inizio);
    return e;
}

}  // namespace prova
