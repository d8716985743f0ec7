// The local HTTP side: connections served side by side on one I/O thread, each request
// bounded in time and size, the handlers (which may wait on the database) on a few threads
// of their own, so that no client and no slow query can hold the others up. Routing is
// elsewhere; this room only carries bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct limitiHTTP {
    // The whole request, header and body, from the connection's start.
    std::chrono::milliseconds attesaRichiesta = std::chrono::seconds(5);
    // The whole answer: a full export over a slow link fits, a peer that stopped reading
    // is cut.
    std::chrono::milliseconds attesaRisposta = std::chrono::seconds(30);
    // Room for a burst of a few hundred requests from one client, such as a script asking
    // in parallel, while one address alone cannot hold every place with answers it never
    // reads; descriptors stay well under the usual limit of 1024.
    std::size_t connessioni = 512;
    std::size_t perIndirizzo = 384;
    std::size_t gestori = 4;  // handlers running at once
    // Names besides loopback literals, localhost and the address listened on under which
    // the side answers.
    std::vector<std::string> nomi;
};

class servizioHTTP {
  public:
    // ADDR:PORT, an IPv6 address in brackets; port 0 picks a free one. Throws when it
    // cannot listen there.
    servizioHTTP(std::string_view ascolto, gestoreHTTP g, limitiHTTP limiti = {});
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
