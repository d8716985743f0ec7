// Reads the server information from a response body that arrives in pieces: only the
// first JSON value counts, so a body that never ends is fine once that value is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorarezo {

struct infoServer {
    std::string nodo;
    std::string tuoIP;
    std::int64_t portaGrezza = 0;
};

class lettoreInfo {
  public:
    enum class stato { incompleto, completo, errore };

    explicit lettoreInfo(std::size_t massimo) : massimo_(massimo) {}

    // After completo or errore, further pieces are ignored.
    stato aggiungi(std::string_view pezzo);
    // The body has ended.
    stato fine();

    const infoServer& info() const { return info_; }
    const std::string& errore() const { return errore_; }

  private:
    stato analizza(bool corpoFinito);

    std::size_t massimo_;
    std::string dati_;
    stato stato_ = stato::incompleto;
    infoServer info_;
    std::string errore_;
};

}  // namespace zorarezo
