// Plain blocking sockets for the tests' own raw-channel peers, on loopback only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocollo/orologio.hpp"

namespace prova {

using namespace std::chrono_literals;

class descrittore {
  public:
    explicit descrittore(int fd = -1) : fd_(fd) {}
    descrittore(descrittore&& d) noexcept : fd_(std::exchange(d.fd_, -1)) {}
    descrittore& operator=(descrittore&& d) noexcept;
    ~descrittore();
    int fd() const { return fd_; }
    bool valido() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Connects to 127.0.0.1 (or ::1) at `porta`, optionally from a given local IPv4 address;
// reads time out after `attesa`.
descrittore connettiTCP(int porta, std::chrono::milliseconds attesa = 5s,
                        const std::string& da = "127.0.0.1",
                        const std::string& verso = "127.0.0.1");

bool inviaTutto(const descrittore& s, std::span<const std::uint8_t> dati);

enum class fineLettura { chiusura, scadenza, errore };
// Reads until the peer closes, the read times out or an error comes; returns the bytes
// and how it ended. `tieni` keeps at most that many bytes, counting the rest.
struct letti {
    std::uint64_t quanti = 0;
    std::uint64_t nonZero = 0;
    std::vector<std::uint8_t> inizio;
    fineLettura fine = fineLettura::errore;
};
letti leggiFinoAllaFine(const descrittore& s, std::size_t tieni = 0);

// Exactly n bytes, or nullopt.
std::optional<std::vector<std::uint8_t>> leggiEsatti(const descrittore& s, std::size_t n);

descrittore apriUDP(const std::string& da = "127.0.0.1");
void inviaUDP(const descrittore& s, int porta, std::span<const std::uint8_t> dati);
// One datagram, or nullopt after `attesa`.
std::optional<std::vector<std::uint8_t>> riceviUDP(const descrittore& s,
                                                   std::chrono::milliseconds attesa);

using protocollo::unixNs;

}  // namespace prova
