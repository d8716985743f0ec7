// Upload rates count what the server acknowledged, not what the client handed to its socket
// or to libcurl: against servers that read slowly, or never, the rate is the pace at which
// the server takes the bytes in, on both channels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorarezo/canale/http.hpp"
#include "zorarezo/misure/grezzo_tcp.hpp"
#include "zorarezo/misure/trasferimento_http.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Accepts on 127.0.0.1 and reads each connection at a pace: `pezzo` bytes, then a pause;
// a `pezzo` of 0 never reads. The small receive buffer bounds what the kernel acknowledges
// on the server's behalf beyond what it read.
class lettoreLento {
  public:
    static constexpr int bufferRicezione = 16 << 10;

    lettoreLento(std::size_t pezzo, milliseconds pausa) : pezzo_(pezzo), pausa_(pausa) {
        ascolto_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int b = bufferRicezione;
        ::setsockopt(ascolto_, SOL_SOCKET, SO_RCVBUF, &b, sizeof b);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        if (::bind(ascolto_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(ascolto_, 64) != 0 ||
            ::getsockname(ascolto_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
            return;
        }
        porta_ = ntohs(a.sin_port);
        accettatore_ = std::thread([this] { accetta(); });
    }
    ~lettoreLento() {
        fermo_ = true;
        if (accettatore_.joinable()) accettatore_.join();
        for (auto& f : fili_) f.join();
        ::close(ascolto_);
    }
    lettoreLento(const lettoreLento&) = delete;
    lettoreLento& operator=(const lettoreLento&) = delete;

    std::uint16_t porta() const { return porta_; }

    // Mbit/s at which the server took bytes in: each connection's bytes over the span from
    // its first read to its last, summed.
    double ritmo() const {
        std::lock_guard blocco(m_);
        double mbit = 0;
        for (const auto& c : connessioni_) {
            const auto span = duration<double>(c->ultima - c->prima).count();
            if (c->letti > 0 && span > 0) mbit += static_cast<double>(c->letti) * 8 / span / 1e6;
        }
        return mbit;
    }

  private:
    struct connessione {
        std::int64_t letti = 0;
        steady_clock::time_point prima, ultima;
    };

    void accetta() {
        while (!fermo_) {
            pollfd p{ascolto_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard blocco(m_);
            connessioni_.push_back(std::make_unique<connessione>());
            fili_.emplace_back([this, fd, c = connessioni_.back().get()] { leggi(fd, *c); });
        }
    }

    void leggi(int fd, connessione& c) {
        std::vector<char> b(pezzo_ > 0 ? pezzo_ : 1);
        while (!fermo_) {
            pollfd p{fd, POLLIN, 0};
            if (pezzo_ == 0 || ::poll(&p, 1, 20) <= 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            const auto n = ::recv(fd, b.data(), b.size(), 0);
            if (n <= 0) break;
            const auto adesso = steady_clock::now();
            {
                std::lock_guard blocco(m_);
                if (c.letti == 0) c.prima = adesso;
                c.letti += n;
                c.ultima = adesso;
            }
            std::this_thread::sleep_for(pausa_);
        }
        ::close(fd);
    }

    std::size_t pezzo_;
    milliseconds pausa_;
    int ascolto_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> fermo_{false};
    mutable std::mutex m_;
    std::vector<std::unique_ptr<connessione>> connessioni_;
    std::vector<std::thread> fili_;
    std::thread accettatore_;
};

TEST(RiscontroInvio, TheUploadRateIsThePaceAtWhichTheServerTakesBytesIn) {
    zorarezo::inizializzaHTTP();
    zorarezo::impostazioni imp;
    imp.tick = 50ms;
    imp.graziaFlusso = 300ms;
    imp.attesaConto = 300ms;
    imp.bufferTrasferimento = 64 << 10;
    constexpr std::int64_t flussi = 2;
    constexpr std::int64_t secondi = 1;
    // Beyond what the server read, its kernel can have acknowledged about its receive buffer
    // (which the system doubles) on each connection.
    constexpr double margine = 8.0 * 4 * lettoreLento::bufferRicezione * flussi / secondi / 1e6;
    struct caso {
        std::string nome;
        bool http;
        std::size_t pezzo;
    };
    for (const auto& c :
         {caso{"raw TCP, never reads", false, 0}, caso{"HTTP, never reads", true, 0},
          caso{"raw TCP, reads slowly", false, 16 << 10},
          caso{"HTTP, reads slowly", true, 16 << 10}}) {
        SCOPED_TRACE(c.nome);
        lettoreLento s(c.pezzo, 20ms);
        ASSERT_NE(s.porta(), 0);
        const std::string ospite = "127.0.0.1:" + std::to_string(s.porta());
        zorarezo::uscitaMemoria out;
        // No warm-up: the socket buffers fill in the first moments of the run, when a
        // count of what was handed over races ahead of what arrives.
        const zorarezo::parametriTest p{zorarezo::direzione::su, flussi, secondi, 0, true, false};
        const auto e = c.http ? zorarezo::misura("http://" + ospite, p, false, out, imp)
                              : zorarezo::misuraTCP(ospite, p, out, imp);
        const double ritmo = s.ritmo();
        EXPECT_GT(e.byte, 4 * lettoreLento::bufferRicezione * flussi) << "nothing was handed over";
        EXPECT_GE(e.mbit, 0);
        EXPECT_LT(e.mbit, ritmo * 1.2 + margine)
            << "server's pace " << ritmo << " Mbit/s; handed over: " << e.byte << " bytes";
        EXPECT_GT(e.mbit, ritmo * 0.8 - margine) << "server's pace " << ritmo << " Mbit/s";
    }
}

}  // namespace
