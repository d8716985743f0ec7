/*
 * Turns a run of failed operations into two messages, one at its first failure and one at the
 * first success after it, both driven by one counter.
 */
#include "sorveglianza/episodio.hpp"

namespace zorarezo::sorveglianza {

std::optional<std::string> episodio::guasto(std::string_view errore) {
    if (falliti_++ > 0) return std::nullopt;
    std::string e(errore);
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return cosa_ + " failing: " + e + " (said once until it works again)";
}

std::optional<std::string> episodio::ripresa() {
    if (falliti_ == 0) return std::nullopt;
    const auto n = falliti_;
    // Back to zero, so that the next failure is announced again.
    falliti_ = 0;
    return cosa_ + " works again after " + std::to_string(n) + " failed operation" +
           (n == 1 ? "" : "s");
}

}  // namespace zorarezo::sorveglianza
