/*
 * Writes text straight to standard output or standard error, and asks the system whether output is
 * a character device and how many processors the program may use.
 */
#include "console.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zorarezo {

void uscitaConsole::scrivi(std::string_view testo) {
    const int fd = flusso_ == flusso::standard ? STDOUT_FILENO : STDERR_FILENO;
    while (!testo.empty()) {
        const ssize_t n = ::write(fd, testo.data(), testo.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A write may take only part of the text, so the loop goes on with what is left.
        testo.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool terminale() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0) return false;
    return S_ISCHR(info.st_mode);
}

std::int64_t processori() {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    // The affinity mask can hold fewer processors than the machine has, so it is asked first.
    if (::sched_getaffinity(0, sizeof insieme, &insieme) == 0) {
        const int n = CPU_COUNT(&insieme);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace zorarezo
