/*
 * Finds the default route's interface in the kernel's route table, then picks its counters out of
 * /proc/net/dev; an unreadable file or a missing route yields nullopt.
 */
#include "sorveglianza/servizio/linea.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace zorarezo::sorveglianza {
namespace {

std::optional<std::string> leggiFile(const char* percorso) {
    std::ifstream f(percorso);
    if (!f) return std::nullopt;
    // An empty file gives an empty string, distinct from the nullopt of one that cannot be opened.
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

std::optional<contatori> contatoriDelSistema() {
    const auto rotte = leggiFile("/proc/net/route");
    if (!rotte) return std::nullopt;
    const auto interfaccia = interfacciaPredefinita(*rotte);
    if (!interfaccia) return std::nullopt;
    const auto dev = leggiFile("/proc/net/dev");
    if (!dev) return std::nullopt;
    return leggiContatori(*dev, *interfaccia);
}

}  // namespace zorarezo::sorveglianza
