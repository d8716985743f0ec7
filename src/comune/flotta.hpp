// A fleet's documents: the list of its servers, which an operator writes and a client
// reads, and the few keys by which a server says how busy it is. Pure readers: no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorarezo {

struct voceFlotta {
    std::string nome;
    std::string url;    // a base URL, as -server takes it
    std::string luogo;  // free text, empty when the list does not say

    friend bool operator==(const voceFlotta&, const voceFlotta&) = default;
};

struct esitoFlotta {
    std::vector<voceFlotta> server;
    std::string errore;  // empty when the list is usable; it names the entry at fault
};

// Beyond these a list is refused rather than probed: a probe round has to fit in a couple
// of seconds whatever the list says.
inline constexpr std::size_t MassimoServerFlotta = 1000;
inline constexpr std::size_t MassimoByteFlotta = std::size_t{1} << 20;

// A JSON array of objects with "url" (http or https), and optionally "nome" and "luogo",
// all strings. Other keys are ignored, so the format can grow; an empty list, a repeated
// url or anything else is an error.
esitoFlotta leggiFlotta(std::string_view testo);

// The text starts with http:// or https://, in either case: a URL, where anything else is a
// file's path.
bool schemaWeb(std::string_view testo);

// The list as the server hands it out: only the keys this format knows.
std::string scriviFlotta(const std::vector<voceFlotta>& server);

}  // namespace zorarezo
