// Caps on concurrent sessions, overall and per client address. A session holds a
// `permesso` for as long as it runs; dropping it gives the place back.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zorarezo {
inline namespace comune {

// Why a place was refused: the overall cap, the address's cap, or a drain in progress.
enum class motivoRifiuto : unsigned char { sessioni, perIndirizzo, drenaggio };

class sessioni;

class permesso {
  public:
    permesso() = default;
    permesso(sessioni* padrone, boost::asio::ip::address indirizzo, std::uint64_t numero)
        : padrone_(padrone), indirizzo_(std::move(indirizzo)), numero_(numero) {}
    permesso(permesso&& altro) noexcept;
    permesso& operator=(permesso&& altro) noexcept;
    permesso(const permesso&) = delete;
    permesso& operator=(const permesso&) = delete;
    ~permesso();

    // While the session waits for its peer's next request it holds no test: a newcomer
    // that finds no place may take this one, and `congeda` is then called (under the
    // table's lock, from the newcomer's thread) to end the session. It must be safe from
    // any thread, such as a shutdown of the socket.
    void cedibile(std::function<void()> congeda);
    // The wait is over; false when the place was taken meanwhile.
    bool riprendi();

  private:
    void rilascia();

    sessioni* padrone_ = nullptr;
    boost::asio::ip::address indirizzo_;
    std::uint64_t numero_ = 0;
};

class sessioni {
  public:
    sessioni(std::size_t massimo, std::size_t perIndirizzo, unsigned prefissoIPv6 = 128)
        : massimo_(massimo), perIndirizzo_(perIndirizzo), prefissoIPv6_(prefissoIPv6) {}
    sessioni(const sessioni&) = delete;
    sessioni& operator=(const sessioni&) = delete;

    // nullopt when either cap is reached and no waiting session can give its place up;
    // `perche`, when given, then says which.
    std::optional<permesso> chiedi(const boost::asio::ip::address& indirizzo,
                                   motivoRifiuto* perche = nullptr);

    std::size_t attive() const;

  private:
    friend class permesso;
    struct cedibile {
        boost::asio::ip::address indirizzo;
        std::function<void()> congeda;
    };

    void restituisci(const boost::asio::ip::address& indirizzo, std::uint64_t numero);
    void rendiCedibile(std::uint64_t numero, const boost::asio::ip::address& indirizzo,
                       std::function<void()> congeda);
    bool riprendi(std::uint64_t numero);
    // Ends the longest-waiting session that may give its place up, of one address or of
    // any; false when there is none. Under the lock.
    bool cedi(const boost::asio::ip::address* soloDi);
    void libera(const boost::asio::ip::address& indirizzo);

    const std::size_t massimo_;
    const std::size_t perIndirizzo_;
    const unsigned prefissoIPv6_;
    mutable std::mutex mutex_;
    std::size_t totale_ = 0;
    std::uint64_t prossimo_ = 1;
    std::map<boost::asio::ip::address, std::size_t> perCliente_;
    std::map<std::uint64_t, cedibile> cedibili_;  // by age: the oldest first
    std::set<std::uint64_t> ceduti_;              // gave their place up and have not ended yet
};

}  // namespace comune
}  // namespace zorarezo
