/*
 * Holds the system-dependent side of output in two variants, one for Windows and one for POSIX
 * calls. Both write in a loop, because a single call may accept only part of the text, and give up
 * silently on an error. The Windows variant first decides whether the stream is a console, which
 * needs UTF-16, or something else, which gets the bytes untouched; terminale relies on the same
 * test.
 */
#include "zorarezo/resa/console.hpp"

#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <string>
#else
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace zorarezo {

#if defined(_WIN32)

namespace {

HANDLE maniglia(uscitaConsole::flusso f) {
    return ::GetStdHandle(f == uscitaConsole::flusso::standard ? STD_OUTPUT_HANDLE
                                                               : STD_ERROR_HANDLE);
}

// The console takes UTF-16; handed bytes, it reads them in the console's code page and
// garbles every character outside ASCII.
bool scriviConsole(HANDLE h, std::string_view testo) {
    // MultiByteToWideChar rejects a zero length, which would look like a failed conversion below.
    if (testo.empty()) return true;
    const int lunghezza = static_cast<int>(testo.size());
    // This first call only measures. With an explicit length no terminator is counted, so largo
    // holds exactly the text.
    const int caratteri = ::MultiByteToWideChar(CP_UTF8, 0, testo.data(), lunghezza, nullptr, 0);
    if (caratteri <= 0) return false;
    std::wstring largo(static_cast<std::size_t>(caratteri), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, testo.data(), lunghezza, largo.data(), caratteri);
    std::wstring_view resto(largo);
    while (!resto.empty()) {
        // A successful call that wrote nothing is treated as a failure; otherwise the loop would
        // never end.
        DWORD scritti = 0;
        if (!::WriteConsoleW(h, resto.data(), static_cast<DWORD>(resto.size()), &scritti,
                             nullptr) ||
            scritti == 0) {
            return false;
        }
        resto.remove_prefix(scritti);
    }
    return true;
}

// Files and pipes get the exact bytes: no code page, no line-end translation.
void scriviByte(HANDLE h, std::string_view testo) {
    while (!testo.empty()) {
        DWORD scritti = 0;
        if (!::WriteFile(h, testo.data(), static_cast<DWORD>(testo.size()), &scritti, nullptr) ||
            scritti == 0) {
            return;
        }
        testo.remove_prefix(scritti);
    }
}

bool suConsole(HANDLE h) {
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE on
    // error, so both are ruled out before asking for the type.
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR;
}

}  // namespace

void uscitaConsole::scrivi(std::string_view testo) {
    const HANDLE h = maniglia(flusso_);
    // A character device that is no console (NUL) refuses WriteConsoleW; bytes then.
    if (suConsole(h) && scriviConsole(h, testo)) return;
    scriviByte(h, testo);
}

void scritturePerseSenzaSegnale() {}

bool terminale() {
    return suConsole(maniglia(uscitaConsole::flusso::standard));
}

std::int64_t processori() {
    DWORD_PTR processo = 0, sistema = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &processo, &sistema) && processo != 0) {
        // One bit per allowed processor: a mask of 0x0F counts as 4. A zero mask falls through to
        // the library's count.
        return std::popcount(static_cast<unsigned long long>(processo));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

#else

void uscitaConsole::scrivi(std::string_view testo) {
    const int fd = flusso_ == flusso::standard ? STDOUT_FILENO : STDERR_FILENO;
    while (!testo.empty()) {
        const ssize_t n = ::write(fd, testo.data(), testo.size());
        // An interrupted call has written nothing, so the same remainder is tried again; other
        // errors drop the rest of the text.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        testo.remove_prefix(static_cast<std::size_t>(n));
    }
}

void scritturePerseSenzaSegnale() {
    // With the signal ignored, a write to a closed pipe returns -1 with EPIPE, and scrivi stops
    // there.
    std::signal(SIGPIPE, SIG_IGN);
}

bool terminale() {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0) return false;
    return S_ISCHR(info.st_mode);
}

std::int64_t processori() {
    cpu_set_t insieme;
    CPU_ZERO(&insieme);
    if (::sched_getaffinity(0, sizeof insieme, &insieme) == 0) {
        const int n = CPU_COUNT(&insieme);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the result is kept at 1 or
    // more.
    return n > 0 ? n : 1;
}

#endif

}  // namespace zorarezo
