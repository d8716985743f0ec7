/*
 * Drains a UDP socket without blocking, by one recvmmsg call for many datagrams or one recvmsg
 * call for a single one. The constructor lays out fixed slots and headers pointing into them;
 * leggi then has the kernel fill them and records each datagram's size, sender and arrival time
 * for the accessors. The next successful read overwrites slots from 0 up, so a batch must be used
 * before reading again, and only indexes below the returned count belong to it.
 */
#include "server/collegamenti/lotto_udp.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zorarezo::server {
namespace {

using udp = boost::asio::ip::udp;

struct ricevuto {
    udp::endpoint da;
    std::int64_t arrivoNs = 0;
};

// Turns a header filled by the kernel into an endpoint and a time. arrivoNs stays 0 unless the
// control data carries a SCM_TIMESTAMPNS message, which marcaArrivi asks for.
ricevuto leggiIntestazione(const msghdr& h, const sockaddr_storage& indirizzo) {
    ricevuto r;
    const auto lunghezza = std::min<std::size_t>(h.msg_namelen, r.da.capacity());
    std::memcpy(r.da.data(), &indirizzo, lunghezza);
    r.da.resize(lunghezza);
    for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
            // 2000000005.
            r.arrivoNs = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        }
    }
    return r;
}

}  // namespace

// Even quanti 0 gives one slot, because leggiUno writes into slot 0. buffer_ is sized from quanti_
// and posto_, so both must stay declared before it.
letturaLotto::letturaLotto(std::size_t quanti, std::size_t posto, bool singolo)
    : quanti_(std::max<std::size_t>(quanti, 1)),
      posto_(posto),
      singolo_(singolo),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(quanti_ * posto_)),
      lunghezze_(quanti_),
      mittenti_(quanti_),
      arrivi_(quanti_),
      pezzi_(quanti_),
      indirizzi_(quanti_),
      controlli_(quanti_),
      messaggi_(quanti_) {
    // With posto 2048, slot 2 starts at byte 4096. The headers keep raw pointers, so these vectors
    // must not be resized later.
    for (std::size_t i = 0; i < quanti_; ++i) {
        pezzi_[i] = {buffer_.get() + i * posto_, posto_};
        auto& h = messaggi_[i].msg_hdr;
        h.msg_name = &indirizzi_[i];
        h.msg_iov = &pezzi_[i];
        h.msg_iovlen = 1;
        h.msg_control = controlli_[i].data();
    }
}

void letturaLotto::marcaArrivi(int descrittore) {
    const int uno = 1;
    ::setsockopt(descrittore, SOL_SOCKET, SO_TIMESTAMPNS, &uno, sizeof uno);
}

std::span<const std::uint8_t> letturaLotto::dati(std::size_t i) const {
    return {buffer_.get() + i * posto_, std::min(lunghezze_[i], posto_)};
}

int letturaLotto::leggiUno(int descrittore) {
    iovec pezzo{buffer_.get(), posto_};
    sockaddr_storage indirizzo{};
    spazioControllo controllo{};
    msghdr h{};
    h.msg_name = &indirizzo;
    h.msg_namelen = sizeof indirizzo;
    h.msg_iov = &pezzo;
    h.msg_iovlen = 1;
    h.msg_control = controllo.data();
    h.msg_controllen = controllo.size();
    const auto n = ::recvmsg(descrittore, &h, MSG_DONTWAIT);
    if (n < 0) {
        return -1;
    }
    lunghezze_[0] = static_cast<std::size_t>(n);
    const auto r = leggiIntestazione(h, indirizzo);
    mittenti_[0] = r.da;
    arrivi_[0] = r.arrivoNs;
    return 1;
}

int letturaLotto::leggi(int descrittore) {
    if (singolo_) {
        return leggiUno(descrittore);
    }
    // The kernel shortens the lengths it fills in: each call starts from the full room.
    for (std::size_t i = 0; i < quanti_; ++i) {
        messaggi_[i].msg_hdr.msg_namelen = sizeof indirizzi_[i];
        messaggi_[i].msg_hdr.msg_controllen = controlli_[i].size();
    }
    const int n = ::recvmmsg(descrittore, messaggi_.data(), static_cast<unsigned>(quanti_),
                             MSG_DONTWAIT, nullptr);
    // The same call goes on to leggiUno, so a waiting datagram is still read now, and singolo_
    // keeps later calls off recvmmsg. Other errors, such as EAGAIN on an empty queue, skip the
    // loop below and return -1.
    if (n < 0 && (errno == ENOSYS || errno == EINVAL)) {
        singolo_ = true;
        return leggiUno(descrittore);
    }
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        lunghezze_[k] = messaggi_[k].msg_len;
        const auto r = leggiIntestazione(messaggi_[k].msg_hdr, indirizzi_[k]);
        mittenti_[k] = r.da;
        arrivi_[k] = r.arrivoNs;
    }
    return n;
}

}  // namespace zorarezo::server
