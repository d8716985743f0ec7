#include "comune/file_sicuro.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zorarezo {
namespace {

#if defined(_WIN32)
// Windows has no FIFO a path can name and no non-blocking open; a pipe's name that no
// server holds fails to open at once.
constexpr int Apertura = _O_RDONLY | _O_BINARY;
using lunghezzaLettura = unsigned int;
#else
// Non-blocking, so that opening a FIFO that no writer holds returns at once instead of
// waiting for one; the flag changes nothing for the regular file that is then read.
constexpr int Apertura = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
using lunghezzaLettura = std::size_t;
#endif

struct descrittore {
    int fd;
    ~descrittore() {
        if (fd >= 0) ::close(fd);
    }
};

// The path opened without waiting, and known to be a regular file; else the reason, and
// in `assente` whether nothing is there at all.
std::string apriRegolare(const std::string& percorso, descrittore& d, struct stat& info,
                         bool* assente = nullptr) {
    d.fd = ::open(percorso.c_str(), Apertura);
    if (d.fd < 0) {
        const int codice = errno;
        if (assente != nullptr) *assente = codice == ENOENT;
        return std::string("cannot open the file: ") + std::strerror(codice);
    }
    if (::fstat(d.fd, &info) != 0) {
        return std::string("cannot read the file: ") + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

std::string troppoGrande(std::size_t massimo) {
    return "larger than " + std::to_string(massimo) + " bytes";
}

}  // namespace

fileLetto leggiFileSicuro(const std::string& percorso, std::size_t massimo) {
    descrittore d{-1};
    struct stat info {};
    if (auto perche = apriRegolare(percorso, d, info); !perche.empty()) return {{}, perche};
    if (info.st_size > 0 && static_cast<std::size_t>(info.st_size) > massimo) {
        return {{}, troppoGrande(massimo)};
    }
    // One byte beyond the limit tells a file that grew after fstat (or whose size the
    // file system does not report) from one that fits.
    fileLetto letto;
    letto.testo.resize(massimo + 1);
    std::size_t presi = 0;
    while (presi < letto.testo.size()) {
        const auto n = ::read(d.fd, letto.testo.data() + presi,
                              static_cast<lunghezzaLettura>(letto.testo.size() - presi));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, std::string("cannot read the file: ") + std::strerror(errno)};
        if (n == 0) break;
        presi += static_cast<std::size_t>(n);
    }
    if (presi > massimo) return {{}, troppoGrande(massimo)};
    letto.testo.resize(presi);
    return letto;
}

// Looked at, never opened: the library that opens the file may already hold it, and a
// close of any other descriptor of that file would drop the POSIX locks SQLite keeps on it.
std::string nonRegolare(const std::string& percorso) {
    struct stat info {};
    if (::stat(percorso.c_str(), &info) != 0) {
        const int codice = errno;
        return codice == ENOENT ? std::string()
                                : std::string("cannot open the file: ") + std::strerror(codice);
    }
    return S_ISREG(info.st_mode) ? std::string() : "not a regular file";
}

}  // namespace zorarezo
