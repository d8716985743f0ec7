#include "prese_tcp.hpp"

#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

namespace prova {
namespace {

struct code {
    unsigned long invio = 0;
    unsigned long ricezione = 0;
};

// Adds up what `conta` makes of the state and the queues of every socket in the kernel's
// `tabelle` whose local port is one of `porte`.
long contaPrese(std::initializer_list<const char*> tabelle, const std::set<int>& porte,
                const std::function<long(std::string_view, code)>& conta) {
    long n = 0;
    for (const char* tabella : tabelle) {
        std::ifstream f(tabella);
        std::string riga;
        std::getline(f, riga);  // column names
        while (std::getline(f, riga)) {
            std::istringstream campi(riga);
            std::string posizione, locale, remoto, stato, testoCode;
            campi >> posizione >> locale >> remoto >> stato >> testoCode;
            const auto duePunti = locale.rfind(':');
            // "tx_queue:rx_queue", both in hexadecimal.
            const auto trattino = testoCode.find(':');
            if (duePunti == std::string::npos || trattino == std::string::npos) continue;
            const int porta = std::stoi(locale.substr(duePunti + 1), nullptr, 16);
            if (!porte.contains(porta)) continue;
            n += conta(stato, {std::stoul(testoCode.substr(0, trattino), nullptr, 16),
                               std::stoul(testoCode.substr(trattino + 1), nullptr, 16)});
        }
    }
    return n;
}

const std::initializer_list<const char*> TabelleTCP = {"/proc/net/tcp", "/proc/net/tcp6"};

}  // namespace

int preseInStato(const std::set<int>& porte, std::string_view stato) {
    return static_cast<int>(contaPrese(
        TabelleTCP, porte, [stato](std::string_view s, code) { return s == stato ? 1L : 0L; }));
}

int preseConCoda(const std::set<int>& porte) {
    return static_cast<int>(contaPrese(TabelleTCP, porte, [](std::string_view s, code c) {
        return s == "01" && c.invio > 0 ? 1L : 0L;
    }));
}

long byteDaLeggereUDP(int porta) {
    return contaPrese({"/proc/net/udp", "/proc/net/udp6"}, {porta},
                      [](std::string_view, code c) { return static_cast<long>(c.ricezione); });
}

}  // namespace prova
