// Numbers and truth values as the command line writes them, and floats as the usage
// listing shows them. The acceptance rules are exact on purpose: a value that one build
// takes and another rejects would make the same command line mean different things.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorarezo {

enum class erroreNumero { nessuno, sintassi, intervallo };

// "parse error" or "value out of range"; empty for nessuno.
std::string_view descrivi(erroreNumero e);

// The value is 0 whenever the error is not nessuno.
struct interoLetto {
    std::int64_t valore = 0;
    erroreNumero errore = erroreNumero::nessuno;
};

struct realeLetto {
    double valore = 0;
    erroreNumero errore = erroreNumero::nessuno;
};

// A signed 64-bit integer: optional sign, then decimal, or 0b / 0o / 0x / a leading 0 for
// binary, octal and hexadecimal; underscores may separate digits.
interoLetto leggiIntero(std::string_view testo);

// A 64-bit float: decimal with optional exponent, hexadecimal with a required p exponent,
// or inf / infinity / nan in any letter case. Correctly rounded; only a finite text that
// rounds to infinity is out of range, underflow is not.
realeLetto leggiReale(std::string_view testo);

// 1 t T true TRUE True, 0 f F false FALSE False; nothing else.
std::optional<bool> leggiBooleano(std::string_view testo);

// The shortest text that reads back as the same value, in exponent form when the decimal
// exponent is below -4 or at least 6: "2", "0.5", "100000", "1e+06", "1e-05".
std::string formattaReale(double x);

}  // namespace zorarezo
