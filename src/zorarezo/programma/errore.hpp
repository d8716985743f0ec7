// Fatal errors of a run: one message on standard error, then exit status 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "zorarezo/base/uscita.hpp"

namespace zorarezo {

// Thrown by errore and caught by the driver, which turns it into the exit status; the
// message has been written by then, and travels along unframed for a caller that keeps
// results instead of printing them.
struct fineEsecuzione {
    int stato;
    std::string messaggio;
};

using valoreFormato = std::variant<std::string_view, std::int64_t>;

// printf-style filling of %s, %v and %d with the given values, and %% as one percent
// sign. Only the format is read for directives: a value is inserted as it stands, so text
// from outside (a URL, an error of the network) is never taken for a format.
std::string componi(std::string_view formato, std::initializer_list<valoreFormato> valori);

// "\n  error: " + formato + "\n\n", filled with the values, written at once.
[[noreturn]] void errore(uscita& err, std::string_view formato,
                         std::initializer_list<valoreFormato> valori);

// The same with one more line after the message, a hint on what to do about it; the
// message travelling along is the error's alone.
[[noreturn]] void errore(uscita& err, std::string_view formato,
                         std::initializer_list<valoreFormato> valori, std::string_view consiglio);

}  // namespace zorarezo
