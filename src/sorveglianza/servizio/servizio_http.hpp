// The local HTTP side: one thread, one request per connection, every read and write bounded
// in time and size, so that no client can hold it for long or make it grow. Routing is
// elsewhere; this room only carries bytes.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zorarezo::sorveglianza {

struct rispostaHTTP {
    unsigned stato = 200;
    std::string tipo = "text/plain; charset=utf-8";
    std::string corpo;
    // The dashboard's own header fields (its content security policy among them); an API
    // answer leaves them empty and gets a policy that allows nothing.
    std::span<const std::pair<std::string_view, std::string_view>> intestazioni = {};
};

using gestoreHTTP =
    std::function<rispostaHTTP(std::string_view metodo, std::string_view bersaglio)>;

class servizioHTTP {
  public:
    // ADDR:PORT, an IPv6 address in brackets; port 0 picks a free one. Throws when it
    // cannot listen there.
    servizioHTTP(std::string_view ascolto, gestoreHTTP g);
    ~servizioHTTP();
    servizioHTTP(const servizioHTTP&) = delete;
    servizioHTTP& operator=(const servizioHTTP&) = delete;

    // The address actually listened on, as ADDR:PORT.
    std::string indirizzo() const;

  private:
    struct interno;
    std::unique_ptr<interno> i_;
};

}  // namespace zorarezo::sorveglianza
