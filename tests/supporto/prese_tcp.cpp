#include "prese_tcp.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace prova {

int preseInStato(const std::set<int>& porte, std::string_view stato) {
    int n = 0;
    for (const char* tabella : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(tabella);
        std::string riga;
        std::getline(f, riga);  // column names
        while (std::getline(f, riga)) {
            std::istringstream campi(riga);
            std::string posizione, locale, remoto, codice;
            campi >> posizione >> locale >> remoto >> codice;
            const auto duePunti = locale.rfind(':');
            if (duePunti == std::string::npos) continue;
            const int porta = std::stoi(locale.substr(duePunti + 1), nullptr, 16);
            n += porte.contains(porta) && codice == stato ? 1 : 0;
        }
    }
    return n;
}

}  // namespace prova
