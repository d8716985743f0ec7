// Load generator for the raw TCP channel: N streams of 1 MiB reads (download) or writes
// (upload) for a fixed time, like the client's raw test. Prints one line:
//   <bytes> <seconds> <Gbit/s>
// Upload bytes are the server's closing counts, so they are what the server received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocollo/protocollo.hpp"

namespace {

using orologio = std::chrono::steady_clock;

// Opens a blocking connection. A refused or failed connect ends the whole process with status 1,
// whichever stream hit it, so no result line is printed.
int connetti(const char* ip, int porta) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int uno = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    return s;
}

// Runs one stream on the calling thread and returns its byte count. The deadline is tested between
// blocking calls, so a call under way when it passes still finishes and is counted.
std::uint64_t flusso(const char* ip, int porta, protocollo::Direzione d,
                     std::chrono::seconds durata, orologio::time_point fine) {
    const int s = connetti(ip, porta);
    const auto testa = protocollo::Intestazione(d, durata);
    ::send(s, testa.data(), testa.size(), MSG_NOSIGNAL);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t totale = 0;
    while (orologio::now() < fine) {
        const ssize_t n = d == protocollo::Giu
                              ? ::recv(s, buffer.data(), buffer.size(), 0)
                              : ::send(s, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        // Zero from recv means the peer closed, a negative value an error; either way the bytes
        // counted so far are kept.
        if (n <= 0) {
            break;
        }
        totale += static_cast<std::uint64_t>(n);
    }
    // What send accepted may still sit in kernel buffers, so the server's count replaces the local
    // sum.
    if (d == protocollo::Su) {
        // Bounds each wait for the count, since main cannot print until every stream returns.
        timeval cinque{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &cinque, sizeof cinque);
        std::uint8_t conto[8];
        std::size_t presi = 0;
        // TCP may split the eight bytes: after 3 arrive, the next call asks for 5 at conto + 3.
        while (presi < 8) {
            const ssize_t n = ::recv(s, conto + presi, 8 - presi, 0);
            if (n <= 0) {
                break;
            }
            presi += static_cast<std::size_t>(n);
        }
        // With a partial count, the local sum stands.
        if (presi == 8) {
            totale = protocollo::LeggiU64(conto, 0);
        }
    }
    ::close(s);
    return totale;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s IP PORT D|U STREAMS SECONDS\n", argv[0]);
        return 2;
    }
    const char* ip = argv[1];
    const int porta = std::atoi(argv[2]);
    const auto d = argv[3][0] == 'U' ? protocollo::Su : protocollo::Giu;
    const int flussi = std::atoi(argv[4]);
    const auto durata = std::chrono::seconds(std::atoi(argv[5]));

    std::atomic<std::uint64_t> totale{0};
    const auto inizio = orologio::now();
    // One deadline for all streams, so connecting uses up part of it.
    const auto fine = inizio + durata;
    {
        // Leaving this block joins the threads, so totale is complete when printed.
        std::vector<std::jthread> fili;
        for (int i = 0; i < flussi; ++i) {
            fili.emplace_back([&] { totale += flusso(ip, porta, d, durata, fine); });
        }
    }
    // The rate uses the requested time: 12500000000 bytes over 10 s give 10 Gbit/s.
    const double secondi = std::chrono::duration<double>(durata).count();
    std::printf("%llu %.3f %.3f\n", static_cast<unsigned long long>(totale.load()), secondi,
                static_cast<double>(totale.load()) * 8 / secondi / 1e9);
    return 0;
}
