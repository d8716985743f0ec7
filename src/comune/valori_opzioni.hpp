// The values the two-dash programs' options take, read one way for both: whole numbers and
// decimals within bounds, seconds, ports, on/off and other choices of words, texts, and the
// one wording of a bad value. The same value given to either program is refused in the same
// words.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "comune/opzioni_lunghe.hpp"

namespace zorarezo::lunghe {

// invalid value "TEXT" for --NAME: ATTESO
std::string sbagliato(std::string_view nome, std::string_view testo, std::string_view atteso);

// "expected a, b or c"
std::string unaTra(std::span<const std::string_view> parole);

// Bounds of a decimal; the lower one itself is refused when `minimoEscluso`.
struct intervallo {
    double minimo;
    double massimo;
    bool minimoEscluso = false;
};

// The whole text as a number, nothing before or after it; nullopt outside the bounds.
std::optional<std::int64_t> leggiIntero(std::string_view testo, std::int64_t minimo,
                                        std::int64_t massimo);
// Never infinite or NaN, whatever the bounds.
std::optional<double> leggiDecimale(std::string_view testo, intervallo limiti);

// Seconds kept as a decimal or as milliseconds, rounded to the nearest.
inline void assegnaSecondi(double& campo, double secondi) {
    campo = secondi;
}
inline void assegnaSecondi(std::chrono::milliseconds& campo, double secondi) {
    campo = std::chrono::milliseconds(std::llround(secondi * 1000));
}

// The entries' setters for one options struct. `luogo` names the field: a member pointer,
// or a callable that takes the struct and returns a reference to a field nested deeper.
template <class Opzioni>
struct lettori {
    using impostatore = decltype(voce<Opzioni>::imposta);
    using esito = std::optional<std::string>;

    template <class Luogo>
    static impostatore testo(Luogo luogo) {
        return [luogo](Opzioni& o, std::string_view t) -> esito {
            std::invoke(luogo, o) = std::string(t);
            return std::nullopt;
        };
    }

    // A switch without a value: given is on.
    template <class Luogo>
    static impostatore bandiera(Luogo luogo) {
        return [luogo](Opzioni& o, std::string_view) -> esito {
            std::invoke(luogo, o) = true;
            return std::nullopt;
        };
    }

    // Repeatable: each value is added to the list; an empty one is refused.
    template <class Luogo>
    static impostatore aggiungi(Luogo luogo, std::string_view nome, std::string_view atteso) {
        return [luogo, nome, atteso](Opzioni& o, std::string_view t) -> esito {
            if (t.empty()) return sbagliato(nome, t, atteso);
            std::invoke(luogo, o).emplace_back(t);
            return std::nullopt;
        };
    }

    template <class Luogo>
    static impostatore intero(Luogo luogo, std::string_view nome, std::int64_t minimo,
                              std::int64_t massimo) {
        return [luogo, nome, minimo, massimo](Opzioni& o, std::string_view t) -> esito {
            const auto v = leggiIntero(t, minimo, massimo);
            if (!v) {
                return sbagliato(nome, t,
                                 "expected a whole number from " + std::to_string(minimo) + " to " +
                                     std::to_string(massimo));
            }
            auto& campo = std::invoke(luogo, o);
            campo = static_cast<std::remove_cvref_t<decltype(campo)>>(*v);
            return std::nullopt;
        };
    }

    // `atteso` says what kind of figure is expected, e.g. "expected Mbit/s, e.g. 100".
    template <class Luogo>
    static impostatore decimale(Luogo luogo, std::string_view nome, intervallo limiti,
                                std::string_view atteso) {
        return [luogo, nome, limiti, atteso](Opzioni& o, std::string_view t) -> esito {
            const auto v = leggiDecimale(t, limiti);
            if (!v) return sbagliato(nome, t, atteso);
            std::invoke(luogo, o) = *v;
            return std::nullopt;
        };
    }

    template <class Luogo>
    static impostatore secondi(Luogo luogo, std::string_view nome, intervallo limiti) {
        return [luogo, nome, limiti](Opzioni& o, std::string_view t) -> esito {
            const auto v = leggiDecimale(t, limiti);
            if (!v) return sbagliato(nome, t, "expected seconds, e.g. 10 or 0.5");
            assegnaSecondi(std::invoke(luogo, o), *v);
            return std::nullopt;
        };
    }

    // 0 too: a listener on port 0 takes any free one.
    template <class Luogo>
    static impostatore porta(Luogo luogo, std::string_view nome) {
        return [luogo, nome](Opzioni& o, std::string_view t) -> esito {
            const auto v = leggiIntero(t, 0, 65535);
            if (!v) return sbagliato(nome, t, "expected a port number from 0 to 65535");
            std::invoke(luogo, o) = static_cast<std::uint16_t>(*v);
            return std::nullopt;
        };
    }

    // One of the words, each standing for its value.
    template <class T, class Luogo>
    static impostatore scelta(Luogo luogo, std::string_view nome,
                              std::vector<std::pair<std::string_view, T>> valori) {
        std::vector<std::string_view> parole;
        for (const auto& [parola, valore] : valori) parole.push_back(parola);
        return [luogo, nome, valori, atteso = unaTra(parole)](Opzioni& o,
                                                              std::string_view t) -> esito {
            for (const auto& [parola, valore] : valori) {
                if (parola != t) continue;
                std::invoke(luogo, o) = valore;
                return std::nullopt;
            }
            return sbagliato(nome, t, atteso);
        };
    }

    // One of the words, kept as it is written.
    template <class Luogo>
    static impostatore parola(Luogo luogo, std::string_view nome,
                              std::vector<std::string_view> parole) {
        std::vector<std::pair<std::string_view, std::string_view>> valori;
        for (const auto p : parole) valori.emplace_back(p, p);
        return scelta(luogo, nome, std::move(valori));
    }

    template <class Luogo>
    static impostatore interruttore(Luogo luogo, std::string_view nome) {
        return scelta<bool>(luogo, nome, {{"on", true}, {"off", false}});
    }
};

}  // namespace zorarezo::lunghe
