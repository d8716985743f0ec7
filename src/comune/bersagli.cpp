#include "comune/bersagli.hpp"

#include <algorithm>
#include <cstddef>

namespace zorarezo {
namespace {

// The first `bit` bits of the address are those of `rete`.
template <std::size_t N>
bool inRete(const indirizzoIP& a, const std::array<std::uint8_t, N>& rete, unsigned bit) {
    for (unsigned i = 0; i < bit; ++i) {
        const unsigned maschera = 0x80u >> (i % 8);
        if ((a.byte[i / 8] & maschera) != (rete[i / 8] & maschera)) return false;
    }
    return true;
}

specieIndirizzo specieV4(const indirizzoIP& a) {
    using r = std::array<std::uint8_t, 4>;
    if (inRete(a, r{0}, 8)) return specieIndirizzo::nonInstradabile;
    if (inRete(a, r{127}, 8)) return specieIndirizzo::locale;
    if (inRete(a, r{169, 254}, 16)) return specieIndirizzo::collegamento;
    // Multicast, then the reserved block with the broadcast address.
    if (inRete(a, r{224}, 4) || inRete(a, r{240}, 4)) return specieIndirizzo::nonInstradabile;
    // Private networks, carrier-grade NAT (the subscriber's side of it), and the block
    // set aside for benchmarking, which labs route privately.
    for (const auto& [rete, bit] :
         {std::pair{r{10}, 8u}, std::pair{r{172, 16}, 12u}, std::pair{r{192, 168}, 16u},
          std::pair{r{100, 64}, 10u}, std::pair{r{198, 18}, 15u}}) {
        if (inRete(a, rete, bit)) return specieIndirizzo::privato;
    }
    return specieIndirizzo::pubblico;
}

// The IPv4 address in the last four bytes.
indirizzoIP incorporato(const indirizzoIP& a) {
    indirizzoIP v4;
    v4.v4 = true;
    std::copy(a.byte.begin() + 12, a.byte.end(), v4.byte.begin());
    return v4;
}

using r16 = std::array<std::uint8_t, 16>;
constexpr r16 Mappato{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool mappato(const indirizzoIP& a) {
    return !a.v4 && inRete(a, Mappato, 96);
}

std::string descrizione(specieIndirizzo s) {
    switch (s) {
        case specieIndirizzo::pubblico:
            return "a public address";
        case specieIndirizzo::privato:
            return "a private network's address";
        case specieIndirizzo::locale:
            return "this machine's own address";
        case specieIndirizzo::collegamento:
            return "a link-local address";
        case specieIndirizzo::nonInstradabile:
            break;
    }
    return "not a host's address";
}

// How far a list's origin is trusted: each kind may lead to its own kind and to those
// more exposed than it.
int fiducia(specieIndirizzo s) {
    switch (s) {
        case specieIndirizzo::locale:
            return 2;
        case specieIndirizzo::privato:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

specieIndirizzo specieDi(const indirizzoIP& a) {
    if (a.v4) return specieV4(a);
    if (mappato(a) || inRete(a, r16{0, 0x64, 0xff, 0x9b}, 96)) return specieV4(incorporato(a));
    if (inRete(a, r16{}, 128)) return specieIndirizzo::nonInstradabile;
    if (inRete(a, r16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128)) {
        return specieIndirizzo::locale;
    }
    // The rest of ::/96 held IPv4 addresses in a form long retired; no host uses it.
    if (inRete(a, r16{}, 96)) return specieIndirizzo::nonInstradabile;
    if (inRete(a, r16{0xfe, 0x80}, 10)) return specieIndirizzo::collegamento;
    // Unique local addresses, and the site-local ones they replaced.
    if (inRete(a, r16{0xfc}, 7) || inRete(a, r16{0xfe, 0xc0}, 10)) return specieIndirizzo::privato;
    if (inRete(a, r16{0xff}, 8)) return specieIndirizzo::nonInstradabile;
    return specieIndirizzo::pubblico;
}

std::optional<std::string> bersaglioVietato(const fonteElenco& fonte,
                                            const indirizzoIP& bersaglio) {
    const auto specie = specieDi(bersaglio);
    const auto nome = testoIndirizzo(bersaglio) + " is " + descrizione(specie);
    if (specie == specieIndirizzo::collegamento || specie == specieIndirizzo::nonInstradabile) {
        return nome + ", which no server list may name";
    }
    if (specie == specieIndirizzo::pubblico || !fonte) return std::nullopt;
    const auto origine = specieDi(*fonte);
    if (fiducia(origine) >= fiducia(specie)) return std::nullopt;
    return nome + ", which a list served from " + testoIndirizzo(*fonte) + " (" +
           descrizione(origine) + ") may not name";
}

std::string testoIndirizzo(const indirizzoIP& a) {
    const auto punti = [](const std::uint8_t* b) {
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]);
    };
    if (a.v4) return punti(a.byte.data());
    if (mappato(a)) return "::ffff:" + punti(a.byte.data() + 12);
    std::array<unsigned, 8> gruppi{};
    for (std::size_t i = 0; i < 8; ++i) gruppi[i] = a.byte[2 * i] * 256u + a.byte[2 * i + 1];
    // The longest run of two or more zero groups, the first of equal ones, becomes "::".
    std::size_t inizio = 8, lunghezza = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && gruppi[j] == 0) ++j;
        if (j - i > lunghezza) inizio = i, lunghezza = j - i;
        i = j == i ? i + 1 : j;
    }
    static constexpr char Cifre[] = "0123456789abcdef";
    std::string t;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == inizio) {
            t += "::";
            i += lunghezza - 1;
            continue;
        }
        if (!t.empty() && t.back() != ':') t += ':';
        std::string gruppo;
        for (unsigned g = gruppi[i]; g != 0 || gruppo.empty(); g /= 16)
            gruppo.insert(0, 1, Cifre[g % 16]);
        t += gruppo;
    }
    return t;
}

}  // namespace zorarezo
