#include "server_vero.hpp"

#include <algorithm>
#include <sstream>
#include <thread>

namespace prova {
namespace {

std::vector<std::string> conHTTPS(std::vector<std::string> argomenti) {
    if (std::find(argomenti.begin(), argomenti.end(), "--https-port") == argomenti.end()) {
        argomenti.insert(argomenti.begin(), {"--https-port", "0"});
    }
    return argomenti;
}

std::vector<provaServer> provePresenti(const std::string& testo, const std::string& tipo) {
    std::vector<provaServer> trovate;
    std::istringstream righe(testo);
    for (std::string r; std::getline(righe, r);) {
        if (r.find(" kind=" + tipo + " ") == std::string::npos) continue;
        const auto b = r.find(" bytes="), v = r.find(" rate=");
        if (b == std::string::npos || v == std::string::npos) continue;
        provaServer p{tipo, std::stoull(r.substr(b + 7)), std::stod(r.substr(v + 6)), {}};
        if (const auto a = r.find(" peer="); a != std::string::npos) {
            p.peer = r.substr(a + 6, r.find(' ', a + 6) - (a + 6));
        }
        trovate.push_back(std::move(p));
    }
    return trovate;
}

}  // namespace

serverVero::serverVero(std::vector<std::string> argomenti)
    : serverAvviato(conHTTPS(std::move(argomenti))) {}

std::vector<provaServer> serverVero::prove(const std::string& tipo, std::size_t quante,
                                           std::chrono::milliseconds limite) {
    std::vector<provaServer> trovate;
    const auto bastano = [&] {
        trovate = provePresenti(errori(), tipo);
        return trovate.size() >= quante;
    };
    const auto scadenza = std::chrono::steady_clock::now() + limite;
    while (!bastano() && std::chrono::steady_clock::now() < scadenza) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return trovate;
}

}  // namespace prova
