/*
 * Replaces a file by way of a temporary one in the same directory, since rename cannot cross
 * filesystems. scriviFileNuovo creates it, sets its mode, writes, syncs, closes and renames; after
 * an error only the close and the removal still run. Errors travel as text, and an empty string
 * means success.
 */
#include "server/servizio/file_nuovo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zorarezo::server {
namespace {

// "/a/b.pem" gives "/a", "/b.pem" gives "/" and a bare "b.pem" gives ".".
std::string cartellaDi(const std::string& percorso) {
    const auto barra = percorso.rfind('/');
    if (barra == std::string::npos) return ".";
    return barra == 0 ? "/" : percorso.substr(0, barra);
}

std::string scriviTutto(int fd, std::string_view testo) {
    while (!testo.empty()) {
        const ssize_t n = ::write(fd, testo.data(), testo.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
        testo.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string scriviFileNuovo(const std::string& percorso, std::string_view testo, mode_t modo) {
    if (percorso.empty() || percorso.back() == '/') return "not a file name";
    const std::string modello = cartellaDi(percorso) + "/.zorarezo-XXXXXX";
    std::vector<char> nome(modello.begin(), modello.end());
    nome.push_back('\0');
    const int fd = ::mkostemp(nome.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // mkostemp makes the file private; the mode asked for is set as such, whatever umask.
    std::string errore = ::fchmod(fd, modo) != 0 ? std::strerror(errno) : scriviTutto(fd, testo);
    // Synced and closed before the rename, so an error reported late still leaves the old file in
    // place.
    if (errore.empty() && ::fsync(fd) != 0) errore = std::strerror(errno);
    if (::close(fd) != 0 && errore.empty()) errore = std::strerror(errno);
    if (errore.empty() && ::rename(nome.data(), percorso.c_str()) != 0) {
        errore = std::strerror(errno);
    }
    if (!errore.empty()) ::unlink(nome.data());
    return errore;
}

}  // namespace zorarezo::server
