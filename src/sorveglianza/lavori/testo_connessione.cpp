/*
 * Tells a PostgreSQL connection text from a file name and gives back a copy with the passwords
 * blanked. senzaSegreti picks the reader: a URI goes to uriSenzaSegreti, key=value words go to
 * paroleSenzaSegreti, and other text comes back unchanged. Both readers walk the input once from
 * left to right and copy it as written, with *** in place of a secret value.
 */
#include "sorveglianza/lavori/testo_connessione.hpp"

#include <algorithm>
#include <cctype>

#include "sorveglianza/lavori/decodifica_url.hpp"

namespace zorarezo::sorveglianza {
namespace {

constexpr std::string_view nascosto = "***";

bool spazio(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool segreta(std::string_view chiave) {
    return chiave == "password" || chiave == "sslpassword";
}

// Gives the matching prefix, whose length the URI reader uses to skip it, or an empty view when
// the text is no URI.
std::string_view schemaURI(std::string_view d) {
    for (const std::string_view s : {"postgresql://", "postgres://"}) {
        if (d.starts_with(s)) return s;
    }
    return {};
}

// As libpq reads a URI: the user information runs to the first '@' unless a '/' comes
// first, and its password from the first ':' on; the query follows the first '?' after it.
std::string uriSenzaSegreti(std::string_view d, std::string_view schema) {
    std::string o(schema);
    std::string_view resto = d.substr(schema.size());
    // In user:pw@db/watch the stop is the '@', so user:***@ is written and db/watch is copied
    // after it. In db/a@b the '/' comes first, and there is no user part to blank.
    const auto fineUtente = resto.find_first_of("@/");
    if (fineUtente != std::string_view::npos && resto[fineUtente] == '@') {
        const auto utente = resto.substr(0, fineUtente);
        const auto duePunti = utente.find(':');
        o += duePunti == std::string_view::npos
                 ? std::string(utente)
                 : std::string(utente.substr(0, duePunti + 1)) + std::string(nascosto);
        o += '@';
        resto.remove_prefix(fineUtente + 1);
    }
    const auto domanda = resto.find('?');
    o += resto.substr(0, domanda);
    if (domanda == std::string_view::npos) return o;
    resto.remove_prefix(domanda + 1);
    o += '?';
    while (true) {
        const auto fine = resto.find('&');
        const auto coppia = resto.substr(0, fine);
        const auto uguale = coppia.find('=');
        // The key is decoded only for the comparison, so an escaped spelling still matches while
        // the output keeps it as written.
        if (uguale != std::string_view::npos && segreta(decodificaURL(coppia.substr(0, uguale)))) {
            o += std::string(coppia.substr(0, uguale + 1)) + std::string(nascosto);
        } else {
            o += coppia;
        }
        if (fine == std::string_view::npos) return o;
        o += '&';
        resto.remove_prefix(fine + 1);
    }
}

// libpq's key=value words: a value in single quotes may hold blanks, a backslash takes the
// next character as it is, in quotes or not.
std::string paroleSenzaSegreti(std::string_view d) {
    std::string o;
    std::size_t i = 0;
    const auto blanchi = [&] {
        while (i < d.size() && spazio(d[i])) o += d[i++];
    };
    while (true) {
        blanchi();
        if (i == d.size()) return o;
        const std::size_t inizioChiave = i;
        while (i < d.size() && !spazio(d[i]) && d[i] != '=') ++i;
        const std::string_view chiave = d.substr(inizioChiave, i - inizioChiave);
        o += chiave;
        blanchi();
        if (i == d.size()) return o;
        // A second word where '=' should be ends the reading: "host=db watch rest" gives "host=db
        // watch ***".
        if (d[i] != '=') return o + std::string(nascosto);
        o += d[i++];
        blanchi();
        const std::size_t inizioValore = i;
        bool chiuso = true;
        if (i < d.size() && d[i] == '\'') {
            chiuso = false;
            for (++i; i < d.size(); ++i) {
                if (d[i] == '\\') {
                    ++i;
                } else if (d[i] == '\'') {
                    chiuso = true;
                    ++i;
                    break;
                }
            }
        } else {
            for (; i < d.size() && !spazio(d[i]); ++i) {
                if (d[i] == '\\') ++i;
            }
        }
        // A backslash as the last character moves i past the end. Without this the end test at the
        // top of the loop would miss it and substr would throw.
        i = std::min(i, d.size());
        if (!chiuso) return o + std::string(nascosto);
        // A secret goes together with its quotes: password='a b' becomes password=***.
        o += segreta(chiave) ? nascosto : d.substr(inizioValore, i - inizioValore);
    }
}

}  // namespace

// Only the first word counts: "host = db" passes, while watch.db stops at the '.' and is a file
// name.
bool testoPostgres(std::string_view d) {
    if (!schemaURI(d).empty()) return true;
    std::size_t i = 0;
    while (i < d.size() && spazio(d[i])) ++i;
    const std::size_t inizio = i;
    while (i < d.size() && (std::isalpha(static_cast<unsigned char>(d[i])) || d[i] == '_')) ++i;
    if (i == inizio) return false;
    while (i < d.size() && spazio(d[i])) ++i;
    return i < d.size() && d[i] == '=';
}

// The URI test comes first because testoPostgres is true for URIs too, and the word reader cannot
// read them.
std::string senzaSegreti(std::string_view d) {
    if (const auto schema = schemaURI(d); !schema.empty()) return uriSenzaSegreti(d, schema);
    if (testoPostgres(d)) return paroleSenzaSegreti(d);
    return std::string(d);
}

}  // namespace zorarezo::sorveglianza
