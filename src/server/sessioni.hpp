// Caps on concurrent sessions, overall and per client address. A session holds a
// `permesso` for as long as it runs; dropping it gives the place back.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "server/esiti.hpp"

namespace zorarezo::server {

class sessioni;

class permesso {
  public:
    permesso() = default;
    permesso(sessioni* padrone, boost::asio::ip::address indirizzo)
        : padrone_(padrone), indirizzo_(std::move(indirizzo)) {}
    permesso(permesso&& altro) noexcept;
    permesso& operator=(permesso&& altro) noexcept;
    permesso(const permesso&) = delete;
    permesso& operator=(const permesso&) = delete;
    ~permesso();

  private:
    void rilascia();

    sessioni* padrone_ = nullptr;
    boost::asio::ip::address indirizzo_;
};

class sessioni {
  public:
    sessioni(std::size_t massimo, std::size_t perIndirizzo)
        : massimo_(massimo), perIndirizzo_(perIndirizzo) {}
    sessioni(const sessioni&) = delete;
    sessioni& operator=(const sessioni&) = delete;

    // nullopt when either cap is reached; `perche`, when given, then says which.
    std::optional<permesso> chiedi(const boost::asio::ip::address& indirizzo,
                                   motivoRifiuto* perche = nullptr);

    std::size_t attive() const;

  private:
    friend class permesso;
    void restituisci(const boost::asio::ip::address& indirizzo);

    const std::size_t massimo_;
    const std::size_t perIndirizzo_;
    mutable std::mutex mutex_;
    std::size_t totale_ = 0;
    std::map<boost::asio::ip::address, std::size_t> perCliente_;
};

}  // namespace zorarezo::server
