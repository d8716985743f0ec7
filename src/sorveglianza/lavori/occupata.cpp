/*
 * Estimates how much traffic on the network interface is not the test's own, and decides whether
 * the test goes ahead. The interface found in the routing table names the line of counters to
 * read; two readings less the test's bytes give the other traffic, which as a rate is held against
 * the threshold. Nothing is kept between calls.
 */
#include "sorveglianza/lavori/occupata.hpp"

#include <charconv>
#include <vector>

namespace zorarezo::sorveglianza {
namespace {

// The words are views into riga, so its text must outlive them.
std::vector<std::string_view> parole(std::string_view riga) {
    std::vector<std::string_view> o;
    std::size_t i = 0;
    while (i < riga.size()) {
        while (i < riga.size() && (riga[i] == ' ' || riga[i] == '\t')) ++i;
        const std::size_t inizio = i;
        while (i < riga.size() && riga[i] != ' ' && riga[i] != '\t') ++i;
        if (i > inizio) o.push_back(riga.substr(inizio, i - inizio));
    }
    return o;
}

template <class T>
std::optional<T> numero(std::string_view t, int base = 10) {
    T v{};
    const auto [fine, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // The whole text must be a number: from_chars stops at the first foreign character, so "12x"
    // would otherwise pass as 12.
    if (t.empty() || ec != std::errc{} || fine != t.data() + t.size()) return std::nullopt;
    return v;
}

template <class F>
void perRiga(std::string_view testo, F&& f) {
    while (!testo.empty()) {
        const auto fine = testo.find('\n');
        // f returns true to stop the walk.
        if (f(testo.substr(0, fine))) return;
        if (fine == std::string_view::npos) return;
        testo.remove_prefix(fine + 1);
    }
}

}  // namespace

std::optional<contatori> leggiContatori(std::string_view netDev, std::string_view interfaccia) {
    std::optional<contatori> trovati;
    perRiga(netDev, [&](std::string_view riga) {
        // The split comes before the words because a counter may follow the colon without a space.
        // The two heading lines have no colon and drop out here.
        const auto duePunti = riga.find(':');
        if (duePunti == std::string_view::npos) return false;
        const auto nome = parole(riga.substr(0, duePunti));
        if (nome.size() != 1 || nome[0] != interfaccia) return false;
        // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit.
        const auto campi = parole(riga.substr(duePunti + 1));
        // Eight receive fields come before the eight transmit ones, so the bytes sent are at index
        // 8.
        if (campi.size() < 16) return true;
        const auto rx = numero<std::uint64_t>(campi[0]);
        const auto tx = numero<std::uint64_t>(campi[8]);
        if (rx && tx) trovati = contatori{*rx, *tx};
        return true;
    });
    return trovati;
}

std::optional<std::string> interfacciaPredefinita(std::string_view netRoute) {
    std::optional<std::string> trovata;
    perRiga(netRoute, [&](std::string_view riga) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const auto campi = parole(riga);
        if (campi.size() < 8) return false;
        // The fields are hexadecimal without a prefix. The heading line needs no special case, as
        // its words do not parse as numbers.
        const auto destinazione = numero<std::uint32_t>(campi[1], 16);
        const auto maschera = numero<std::uint32_t>(campi[7], 16);
        if (destinazione && maschera && *destinazione == 0 && *maschera == 0) {
            trovata = std::string(campi[0]);
            return true;
        }
        return false;
    });
    return trovata;
}

std::uint64_t altroTraffico(const contatori& prima, const contatori& dopo, std::uint64_t nostri) {
    // Each direction is held at zero by itself: received 1000 to 1500 and sent 900 to 100 give
    // 500, and 200 of our own leave 300.
    const auto delta = [](std::uint64_t a, std::uint64_t b) { return b >= a ? b - a : 0; };
    const std::uint64_t visti =
        delta(prima.ricevuti, dopo.ricevuti) + delta(prima.inviati, dopo.inviati);
    return visti > nostri ? visti - nostri : 0;
}

double mbitAlSecondo(std::uint64_t byte, std::chrono::milliseconds durata) {
    if (durata.count() <= 0) return 0;
    // 2,500,000 bytes in 2000 ms are 20 Mbit over 2 s, so 10.
    return static_cast<double>(byte) * 8 / 1e6 / (static_cast<double>(durata.count()) / 1000);
}

sceltaOccupata decidiOccupata(double altroMbit, std::optional<double> sogliaMbit,
                              std::chrono::seconds atteso, std::chrono::seconds limite) {
    // Traffic equal to the threshold does not postpone, and written as a negation the test also
    // lets a NaN proceed.
    if (!sogliaMbit || !(altroMbit > *sogliaMbit)) return sceltaOccupata::procedi;
    return atteso >= limite ? sceltaOccupata::procediSegnalato : sceltaOccupata::rimanda;
}

}  // namespace zorarezo::sorveglianza
