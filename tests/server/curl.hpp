// curl as the HTTP peer: a real client nobody here wrote.
#pragma once

#include <string>
#include <vector>

#include "processo.hpp"

namespace prova {

// `curl -s -k --max-time 15` plus the given arguments; -k accepts the server's
// self-signed certificate.
inline esito curl(std::vector<std::string> argomenti, const std::string& ingresso = "") {
    argomenti.insert(argomenti.begin(), {"curl", "-s", "-k", "--max-time", "15"});
    return esegui(argomenti, ingresso);
}

}  // namespace prova
