#include "sorveglianza/lavori/episodio.hpp"

namespace zorarezo::sorveglianza {

std::optional<std::string> episodio::guasto(std::string_view errore) {
    if (falliti_++ > 0) return std::nullopt;
    // PostgreSQL's messages go on with the statement and a caret under it: the first line
    // says what failed.
    std::string e(errore.substr(0, errore.find('\n')));
    while (!e.empty() && e.back() == ' ') e.pop_back();
    return cosa_ + ": failing: " + e + " (said once until it works again)";
}

std::optional<std::string> episodio::ripresa() {
    if (falliti_ == 0) return std::nullopt;
    const auto n = falliti_;
    falliti_ = 0;
    return cosa_ + ": working again after " + std::to_string(n) + " failed operation" +
           (n == 1 ? "" : "s");
}

}  // namespace zorarezo::sorveglianza
