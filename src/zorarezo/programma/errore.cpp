/*
 * Fills a message format, writes the framed message to the given error output and ends the run by
 * throwing. Both errore overloads compose the text once, so the message written and the one
 * carried by fineEsecuzione agree.
 */
#include "zorarezo/programma/errore.hpp"

namespace zorarezo {
namespace {

std::string testoDi(const valoreFormato& v) {
    if (const auto* t = std::get_if<std::string_view>(&v)) return std::string(*t);
    return std::to_string(std::get<std::int64_t>(v));
}

}  // namespace

std::string componi(std::string_view formato, std::initializer_list<valoreFormato> valori) {
    std::string uscita;
    auto prossimo = valori.begin();
    for (std::size_t i = 0; i < formato.size(); ++i) {
        // A percent sign that ends the format has no verb after it and is copied as it stands.
        if (formato[i] != '%' || i + 1 == formato.size()) {
            uscita += formato[i];
            continue;
        }
        const char verbo = formato[++i];
        if (verbo == '%') {
            uscita += '%';
        } else if (prossimo != valori.end()) {
            // The value's own type picks the conversion, not the verb. "%s: %d" with the single
            // value "x" gives "x: %!d(MISSING)"; surplus values are ignored.
            uscita += testoDi(*prossimo++);
        } else {
            uscita += "%!";
            uscita += verbo;
            uscita += "(MISSING)";
        }
    }
    return uscita;
}

void errore(uscita& err, std::string_view formato, std::initializer_list<valoreFormato> valori) {
    std::string messaggio = componi(formato, valori);
    err.scrivi("\n  error: " + messaggio + "\n\n");
    throw fineEsecuzione{1, std::move(messaggio)};
}

void errore(uscita& err, std::string_view formato, std::initializer_list<valoreFormato> valori,
            std::string_view consiglio) {
    std::string messaggio = componi(formato, valori);
    err.scrivi("\n  error: " + messaggio + "\n  " + std::string(consiglio) + "\n\n");
    throw fineEsecuzione{1, std::move(messaggio)};
}

}  // namespace zorarezo
