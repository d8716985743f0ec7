// Datagrams from any number of senders reaching the server's raw UDP port, with any send
// and arrival times and any bytes where a token goes: the decision, the token check, the
// per-sender counts and the reply budgets must stay defined and within the server's caps.
// A token the datagram carries is taken as valid for the table, so that both of its pools
// are filled. The input is a sequence of records:
//   1 byte sender, 8 bytes arrival time (Unix ns, little-endian), 2 bytes length, datagram.
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <variant>
#include <vector>

#include "server/decisioni/decisione_udp.hpp"
#include "server/decisioni/freno.hpp"
#include "server/decisioni/gettoni.hpp"
#include "server/decisioni/mittenti.hpp"
#include "server/stato/impostazioni.hpp"

namespace {

using namespace zorarezo::server;
using udp = boost::asio::ip::udp;

// The caps of a server started with its defaults.
const limitiUDP Limiti = limitiDa(opzioniServer{});
const gettoni Chiavi(std::vector<std::uint8_t>(32, 1));

std::uint64_t leggiLE(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) {
        v = (v << 8) | p[i - 1];
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    // Pools of four, two ports per address; uploads capped at 10 s.
    mittenti tabella(4, std::chrono::seconds(5), 2, std::chrono::seconds(10));
    freno budget(100, 50, 2);
    auto adesso = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::size_t i = 0;
    while (n - i >= 11) {
        const std::uint8_t chi = dati[i];
        const auto arrivoNs = static_cast<std::int64_t>(leggiLE(dati + i + 1, 8));
        const auto lunghezza = std::min<std::size_t>(leggiLE(dati + i + 9, 2), n - i - 11);
        i += 11;
        const std::vector<std::uint8_t> datagramma(dati + i, dati + i + lunghezza);
        i += lunghezza;

        // Six senders for a table of four: the table fills and senders expire.
        const udp::endpoint da(boost::asio::ip::address_v4(0xc0000201u + (chi % 3)),
                               static_cast<unsigned short>(4000 + (chi >> 7)));
        adesso += std::chrono::milliseconds(chi & 0x7f) * 50;

        const std::string_view gettone = protocollo::LeggiGettone(datagramma);
        if (!gettone.empty() && !protocollo::GettoneValido(gettone)) {
            std::abort();
        }
        (void)Chiavi.valido(
            gettone, da.address(),
            std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(arrivoNs));
        const auto azione = decidiUDP(datagramma, Limiti);
        if (const auto* a = std::get_if<azioni::scaricamento>(&azione)) {
            if (a->bitAlSecondo > Limiti.bitAlSecondoMassimi || a->durata.count() < 0 ||
                a->durata > Limiti.durataMassima) {
                std::abort();
            }
        } else if (const auto* a = std::get_if<azioni::conta>(&azione)) {
            tabella.su(da, a->pacchetto, datagramma.size(), arrivoNs, adesso, gettone);
        } else if (std::holds_alternative<azioni::eco>(azione)) {
            tabella.eco(da, datagramma.size(), adesso, gettone);
            (void)budget.concedi(da.address(), adesso);
        } else if (std::holds_alternative<azioni::chiudi>(azione)) {
            if (datagramma.size() < protocollo::LunghezzaConto) {
                std::abort();  // a reply larger than the request would amplify
            }
            (void)tabella.fine(da, adesso);
            (void)budget.concedi(da.address(), adesso);
        }
        if (tabella.quanti() > 8 || budget.quanti() > 2) {
            std::abort();
        }
    }
    (void)tabella.scadute(adesso + std::chrono::hours(1));
    return 0;
}
