// Datagrams read from a UDP socket many at a time, each with its source and its own
// arrival time: a batch reaches the server's loop at one moment, and the jitter of an
// upload must follow each datagram's transit, not that moment.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

namespace zorarezo::server {

class letturaLotto {
  public:
    // `quanti` slots of `posto` bytes. `singolo` reads one datagram a call, as the reader
    // does by itself once the kernel refuses the batched call.
    letturaLotto(std::size_t quanti, std::size_t posto, bool singolo = false);
    letturaLotto(const letturaLotto&) = delete;
    letturaLotto& operator=(const letturaLotto&) = delete;

    // Asks the kernel to stamp each datagram of the socket with its arrival.
    static void marcaArrivi(int descrittore);

    // Reads what is waiting, without waiting: how many datagrams, or -1 with errno set.
    int leggi(int descrittore);

    std::span<const std::uint8_t> dati(std::size_t i) const;
    const boost::asio::ip::udp::endpoint& da(std::size_t i) const { return mittenti_[i]; }
    // Unix nanoseconds; 0 when the kernel gave no time.
    std::int64_t arrivoNs(std::size_t i) const { return arrivi_[i]; }
    bool singolo() const { return singolo_; }

  private:
    int leggiUno(int descrittore);

    std::size_t quanti_;
    std::size_t posto_;
    bool singolo_;
    // Left uninitialised: a slot's pages are touched only by the datagrams written there,
    // so room for the largest datagram costs memory only when one comes.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::vector<std::size_t> lunghezze_;
    std::vector<boost::asio::ip::udp::endpoint> mittenti_;
    std::vector<std::int64_t> arrivi_;
    // The batched call's descriptions, pointing into the vectors above and below: made
    // once, so a read allocates nothing.
    using spazioControllo = std::array<char, CMSG_SPACE(sizeof(timespec))>;
    std::vector<iovec> pezzi_;
    std::vector<sockaddr_storage> indirizzi_;
    std::vector<spazioControllo> controlli_;
    std::vector<mmsghdr> messaggi_;
};

}  // namespace zorarezo::server
