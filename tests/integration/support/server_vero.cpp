/*
 * Starts the server binary as a child with its stderr on a pipe; a thread reads that pipe and
 * stores complete lines in righe_ under m_. The constructor returns once one of those lines gives
 * the three ports, and prove() searches the same lines for logged tests. The child must be gone
 * before the destructor joins the thread, which leaves its loop only when read() reports the end
 * of the pipe or an error.
 */
#include "server_vero.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace prova {

serverVero::serverVero(std::vector<std::string> argomenti) {
    int tubo[2];
    // Close-on-exec drops both original descriptors at execv; only the copy on stderr survives,
    // because dup2 clears the flag.
    if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(tubo[1], STDERR_FILENO);
        std::vector<std::string> tutti = {
            ZORAREZO_SERVER_BIN, "--listen", "127.0.0.1", "--http-port", "0", "--https-port", "0",
            "--raw-port",        "0"};
        tutti.insert(tutti.end(), argomenti.begin(), argomenti.end());
        std::vector<char*> argv;
        for (auto& a : tutti) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(tubo[1]);
    lettore_ = std::thread([this, fd = tubo[0]] { leggi(fd); });
    const auto scadenza = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < scadenza) {
        {
            std::lock_guard blocco(m_);
            for (const auto& r : righe_) {
                // Port 0 lets the system choose, so the real numbers are learnt here; a line
                // counts only when all three convert.
                if (std::sscanf(r.c_str(), "listening http=%d https=%d raw=%d", &http_, &https_,
                                &grezza_) == 3) {
                    return;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("zorarezo-server did not start");
}

serverVero::~serverVero() {
    ::kill(pid_, SIGTERM);
    // Allows 300 waits of 10 ms, about 3 s, after SIGTERM; pid_ set to -1 records that the child
    // is already reaped.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    lettore_.join();  // the pipe closes with the process
}

void serverVero::leggi(int fd) {
    std::string resto;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        resto.append(buf, static_cast<std::size_t>(n));
        // One read may bring several lines or part of one; the unfinished tail stays in resto for
        // the next read.
        for (auto a = resto.find('\n'); a != std::string::npos; a = resto.find('\n')) {
            std::lock_guard blocco(m_);
            righe_.push_back(resto.substr(0, a));
            resto.erase(0, a + 1);
        }
    }
    ::close(fd);
}

std::vector<provaServer> serverVero::prove(const std::string& tipo, std::size_t quante,
                                           std::chrono::milliseconds limite) {
    const auto scadenza = std::chrono::steady_clock::now() + limite;
    std::vector<provaServer> trovate;
    do {
        // Each pass rescans the lines from the first, so keeping earlier finds would count them
        // twice.
        trovate.clear();
        {
            std::lock_guard blocco(m_);
            for (const auto& r : righe_) {
                if (r.find(" kind=" + tipo + " ") == std::string::npos) continue;
                provaServer p{tipo, 0, 0, {}};
                const auto b = r.find(" bytes="), v = r.find(" rate=");
                if (b == std::string::npos || v == std::string::npos) continue;
                p.byte = std::stoull(r.substr(b + 7));
                p.mbit = std::stod(r.substr(v + 6));
                if (const auto a = r.find(" peer="); a != std::string::npos) {
                    // With no space after the address, find gives npos and substr takes the rest
                    // of the line.
                    p.peer = r.substr(a + 6, r.find(' ', a + 6) - (a + 6));
                }
                trovate.push_back(p);
            }
        }
        if (trovate.size() >= quante) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < scadenza);
    // After a timeout this may hold fewer than `quante`, so callers check the size.
    return trovate;
}

}  // namespace prova
