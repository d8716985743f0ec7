// How a group of datagrams is described to Linux's batched send, in each of the ways a
// sender may use, and what the call's answer means: shared by both ends, each of which
// makes the call itself on its own socket. Only the descriptions are made here.
#pragma once

#if defined(__linux__)

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocollo/lotti.hpp"

namespace protocollo {

struct MessaggiUDP {
    std::array<iovec, LottoMassimo> Pezzi{};
    std::array<mmsghdr, LottoMassimo> Messaggi{};
    std::array<std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>, LottoMassimo> Controlli{};
    Modo Come = Modo::Lotto;
    std::size_t Datagrammi = 0;  // offered
    std::size_t Segmenti = 1;    // datagrams a message
    unsigned Quanti = 0;         // messages

    // Datagrams of `lunghezza` bytes laid end to end in `dati`, as many as one call takes
    // in the given way: one a message, up to SegmentiMassimi a message that the kernel
    // cuts (UDP_SEGMENT), or the first alone.
    void Prepara(std::span<const std::uint8_t> dati, std::size_t lunghezza, Modo modo) {
        Come = modo;
        Segmenti = modo == Modo::Segmenti ? SegmentiMassimi : 1;
        Datagrammi = modo == Modo::Singolo ? std::min<std::size_t>(dati.size() / lunghezza, 1)
                                           : std::min(dati.size() / lunghezza, LottoMassimo);
        Quanti = static_cast<unsigned>((Datagrammi + Segmenti - 1) / Segmenti);
        const auto taglio = static_cast<std::uint16_t>(lunghezza);
        for (std::size_t i = 0; i < Quanti; ++i) {
            const std::size_t qui = std::min(Segmenti, Datagrammi - i * Segmenti);
            Pezzi[i] = {const_cast<std::uint8_t*>(dati.data() + i * Segmenti * lunghezza),
                        qui * lunghezza};
            auto& h = Messaggi[i].msg_hdr;
            h = msghdr{};
            h.msg_iov = &Pezzi[i];
            h.msg_iovlen = 1;
            if (Segmenti > 1) {
                h.msg_control = Controlli[i].data();
                h.msg_controllen = Controlli[i].size();
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = IPPROTO_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof taglio);
                std::memcpy(CMSG_DATA(c), &taglio, sizeof taglio);
            }
        }
    }

    // The call's answer: `n` messages taken, or -1 and the system's error code. What the
    // kernel lacks or refuses (ENOSYS, EINVAL; EIO, ENOPROTOOPT or EOPNOTSUPP where it
    // cannot segment) sends the caller one way down.
    Presa Esito(long n, int codice) const {
        if (n >= 0) {
            return {std::min(static_cast<std::size_t>(n) * Segmenti, Datagrammi), Intoppo::Nessuno,
                    0};
        }
        if (codice == EINTR) {
            return {0, Intoppo::Interrotto, codice};
        }
        if (codice == EAGAIN || codice == EWOULDBLOCK || codice == ENOBUFS) {
            return {0, Intoppo::Pieno, codice};
        }
        const bool rifiutato =
            codice == ENOSYS || codice == EINVAL ||
            (Segmenti > 1 && (codice == EIO || codice == ENOPROTOOPT || codice == EOPNOTSUPP));
        if (rifiutato && Come != Modo::Singolo) {
            return {0, Intoppo::Rifiutato, codice};
        }
        return {0, Intoppo::Guasto, codice};
    }
};

}  // namespace protocollo

#endif
