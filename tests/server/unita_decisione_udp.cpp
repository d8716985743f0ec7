/*
 * Checks, without any socket, what decidiUDP chooses for a single datagram under fixed limits. The
 * first test goes by the datagram's type and length, the second by the rate and period a download
 * asks for. Both build their input with the same helper and walk a table of cases.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/decisioni/decisione_udp.hpp"

namespace {

using namespace zorarezo::server;
using namespace std::chrono_literals;

const limitiUDP Limiti{1'000'000'000, 60s};

// The packet is written at the front and the rest stays zero, so `lunghezza` alone sets the size
// that the length rules see.
std::vector<std::uint8_t> datagramma(std::uint8_t tipo, std::size_t lunghezza,
                                     std::uint64_t banda = 0,
                                     std::chrono::nanoseconds periodo = {}) {
    std::vector<std::uint8_t> d(lunghezza);
    protocollo::Pacchetto{tipo, 3, 0, banda, periodo}.Scrivi(d);
    return d;
}

TEST(DecisioneUDP, EachTypeAndItsLengthRules) {
    struct caso {
        const char* nome;
        std::vector<std::uint8_t> dati;
        std::size_t attesa;  // index in azioneUDP
    };
    // Cases are matched by position in the variant, so reordering its alternatives means
    // renumbering these. Index 0 is shared by every datagram that earns no action; 47 and 48 bytes
    // sit on either side of the limit for an end.
    const std::vector<caso> casi = {
        {"ping", datagramma(protocollo::TipoPing, 40), 1},
        {"download", datagramma(protocollo::TipoGiu, 1400, 1'000'000, 5s), 2},
        {"upload", datagramma(protocollo::TipoSu, 1400), 3},
        {"end", datagramma(protocollo::TipoFine, 48), 4},
        // A reply of 48 bytes to fewer would make the server an amplifier.
        {"short end", datagramma(protocollo::TipoFine, 47), 0},
        {"count from a client", datagramma(protocollo::TipoConto, 48), 0},
        {"unknown type", datagramma('Z', 40), 0},
        {"too short", std::vector<std::uint8_t>(39, 0), 0},
        {"empty", {}, 0},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(decidiUDP(c.dati, Limiti).index(), c.attesa) << c.nome;
    }
}

TEST(DecisioneUDP, DownloadStaysWithinTheCaps) {
    struct caso {
        std::uint64_t banda;
        std::chrono::nanoseconds periodo;
        std::uint64_t bandaAttesa;
        std::chrono::milliseconds durataAttesa;
    };
    // Within the caps a request passes unchanged; above them each value is cut on its own, so 10
    // minutes becomes 60 s. The negative period still yields a download, of zero length.
    const std::vector<caso> casi = {
        {5'000'000, 2500ms, 5'000'000, 2500ms},
        {~std::uint64_t{0}, 10min, 1'000'000'000, 60s},
        // A period that wraps negative on the wire is no period at all.
        {1, -5s, 1, 0ms},
    };
    for (const auto& c : casi) {
        const auto a = decidiUDP(datagramma(protocollo::TipoGiu, 1400, c.banda, c.periodo), Limiti);
        ASSERT_TRUE(std::holds_alternative<azioni::scaricamento>(a));
        EXPECT_EQ(std::get<azioni::scaricamento>(a).bitAlSecondo, c.bandaAttesa);
        EXPECT_EQ(std::get<azioni::scaricamento>(a).durata, c.durataAttesa);
    }
}

}  // namespace
