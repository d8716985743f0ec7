// Reading the server's metrics as a scraper would, for the tests that check them.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../lentezza.hpp"
#include "curl.hpp"

namespace prova {

// Every sample of one scrape, by its name and labels.
inline std::map<std::string, double> raccogli(int porta) {
    std::map<std::string, double> m;
    std::istringstream righe(
        curl({"http://127.0.0.1:" + std::to_string(porta) + "/metrics"}).uscita);
    for (std::string riga; std::getline(righe, riga);) {
        if (!riga.empty() && riga[0] != '#') {
            const auto spazio = riga.rfind(' ');
            m[riga.substr(0, spazio)] = std::stod(riga.substr(spazio + 1));
        }
    }
    return m;
}

// A test's log line and metrics come just after its last byte: the values are waited for.
// `visto` tells what the last scrape had of each.
inline bool metricheGiunte(int porta, const std::vector<std::pair<std::string, double>>& attese,
                           std::string& visto) {
    using namespace std::chrono_literals;
    const auto fine = std::chrono::steady_clock::now() + entro(0ms, 3s);
    for (;;) {
        const auto m = raccogli(porta);
        const bool tutte = std::all_of(attese.begin(), attese.end(), [&](const auto& a) {
            return m.contains(a.first) && m.at(a.first) == a.second;
        });
        if (tutte || std::chrono::steady_clock::now() > fine) {
            visto.clear();
            for (const auto& [nome, valore] : attese) {
                visto += nome + " = " + (m.contains(nome) ? std::to_string(m.at(nome)) : "-") +
                         " (want " + std::to_string(valore) + ")\n";
            }
            return tutte;
        }
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace prova
