/*
 * Issues and checks tokens without storing them: each is a shortened HMAC-SHA256 over a time slot
 * and the client's address, written in base64url. The two factories obtain a secret and hand it to
 * the constructor, which enforces the minimum length. Both emetti and valido go through firma, so
 * checking a token means computing it again and comparing. The caller supplies the time, and both
 * sides must see the same address.
 */
#include "server/decisioni/gettoni.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>

#include "comune/file_sicuro.hpp"
#include "comune/indirizzo.hpp"

namespace zorarezo::server {
namespace {

// 128 bits of MAC are far beyond what an attacker can guess within a token's lifetime.
constexpr std::size_t ByteFirma = 16;

// Unpadded output: 16 bytes are 128 bits, giving 21 full characters and a last one for the 2 bits
// left over, 22 in all. Old bits shifted off the top of accumulo have already been written.
std::string base64url(std::span<const std::uint8_t> dati) {
    static constexpr std::string_view alfabeto =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string testo;
    std::uint32_t accumulo = 0;
    int bit = 0;
    for (const std::uint8_t b : dati) {
        accumulo = (accumulo << 8) | b;
        bit += 8;
        while (bit >= 6) {
            bit -= 6;
            testo += alfabeto[(accumulo >> bit) & 0x3f];
        }
    }
    if (bit > 0) {
        // The leftover bits are moved to the top of a six-bit group and filled with zeros below.
        testo += alfabeto[(accumulo << (6 - bit)) & 0x3f];
    }
    return testo;
}

std::int64_t fasciaDi(gettoni::orologio::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
    // Floor division, so that a clock before 1970 still gets distinct slots.
    const std::int64_t n = s.count(), l = gettoni::Fascia.count();
    // With slots of 300 s, second 299 falls in slot 0 and 300 in slot 1; second -1 gives -((1 +
    // 299) / 300) = -1, where plain division would give 0 again.
    return n >= 0 ? n / l : -((-n + l - 1) / l);
}

}  // namespace

gettoni::gettoni(std::vector<std::uint8_t> segreto) : segreto_(std::move(segreto)) {
    // The test reads the member because the parameter has already been moved from.
    if (segreto_.size() < SegretoMinimo) {
        throw std::runtime_error("the token secret needs at least " +
                                 std::to_string(SegretoMinimo) + " bytes");
    }
}

gettoni gettoni::casuali() {
    std::vector<std::uint8_t> s(32);
    // Any result but 1 means the buffer must not serve as a key.
    if (RAND_bytes(s.data(), static_cast<int>(s.size())) != 1) {
        throw std::runtime_error("cannot make a token secret: no randomness");
    }
    return gettoni(std::move(s));
}

gettoni gettoni::daFile(const std::string& percorso) {
    auto letto = leggiFileSicuro(percorso, SegretoMassimo);
    if (!letto.errore.empty()) {
        throw std::runtime_error("--token-secret-file " + percorso + ": " + letto.errore);
    }
    // The constructor would refuse a short secret too, but could not name the file or its size.
    if (letto.testo.size() < SegretoMinimo) {
        throw std::runtime_error("--token-secret-file " + percorso + " holds " +
                                 std::to_string(letto.testo.size()) + " bytes; it needs at least " +
                                 std::to_string(SegretoMinimo));
    }
    return gettoni(std::vector<std::uint8_t>(letto.testo.begin(), letto.testo.end()));
}

std::string gettoni::firma(const boost::asio::ip::address& cliente, std::int64_t fascia) const {
    // The slot, then the address bytes (4 or 16): an IPv4 client gets the same token
    // whether it reached a dual-stack socket or a plain IPv4 one.
    std::array<std::uint8_t, 8 + 16> messaggio{};
    // The slot is written high byte first by shifts, so servers sharing a secret agree whatever
    // their native byte order.
    for (std::size_t i = 0; i < 8; ++i) {
        messaggio[i] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(fascia) >> (56 - 8 * i));
    }
    std::size_t lunghezza = 8;
    const auto a = normalizza(cliente);
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), messaggio.begin() + 8);
        lunghezza += b.size();
    } else {
        const auto b = a.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), messaggio.begin() + 8);
        lunghezza += b.size();
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int n = 0;
    // Only the filled part is signed: 12 bytes for IPv4, 24 for IPv6.
    if (HMAC(EVP_sha256(), segreto_.data(), static_cast<int>(segreto_.size()), messaggio.data(),
             lunghezza, mac.data(), &n) == nullptr ||
        n < ByteFirma) {
        return {};  // never equal to a token a client sends: validation fails closed
    }
    return base64url(std::span(mac).first(ByteFirma));
}

std::string gettoni::emetti(const boost::asio::ip::address& cliente,
                            orologio::time_point adesso) const {
    return firma(cliente, fasciaDi(adesso));
}

bool gettoni::valido(std::string_view gettone, const boost::asio::ip::address& cliente,
                     orologio::time_point adesso) const {
    const std::int64_t fascia = fasciaDi(adesso);
    // A token made at second 299 (slot 0) passes until second 599; at 600 the slots tried are 2
    // and 1. A later slot is not tried, so a server whose clock lags the issuer's may refuse a
    // fresh token.
    for (const std::int64_t f : {fascia, fascia - 1}) {
        const std::string atteso = firma(cliente, f);
        // The sizes must match before CRYPTO_memcmp, which reads the same length from both sides
        // in constant time. Without the empty test, a failed signature would match an empty token.
        if (!atteso.empty() && atteso.size() == gettone.size() &&
            CRYPTO_memcmp(atteso.data(), gettone.data(), atteso.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace zorarezo::server
