// One HTTP request as the sessions read it: the parser's limits, what a failed read is
// answered with, and what a whole header asks for. No I/O, so the fuzzer and the unit
// tests drive exactly what a session decides.
#pragma once

// Boost 1.81's string_view header uses std::ostream without including it.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <optional>
#include <ostream>

#include "server/decisioni/instradamento.hpp"

namespace zorarezo::server {

using parserRichiesta = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Beast moves at most this much from the socket per read, and only once the buffer has
// that much room: a smaller buffer makes it read in scraps.
inline constexpr std::size_t LetturaSocket = 64 * 1024;

// The most a session's read buffer may hold: a whole header, or one socket read on top of
// an unfinished chunk-size line or trailer. Chunk extensions and trailers have no limit of
// their own in the parser; this one keeps them from growing without end.
std::size_t bufferMassimoHTTP(std::size_t intestazioneMassima);

void preparaParser(parserRichiesta& parser, std::size_t intestazioneMassima);

// The answer to a request that could not be read, or nullopt when the peer just left.
std::optional<boost::beast::http::status> rispostaErrore(const boost::system::error_code& e);

// Why a request's Transfer-Encoding is refused, or nullopt when its body can be read:
// only `chunked` alone is understood, and a body framed two ways is never guessed at.
std::optional<boost::beast::http::status> codificaRifiutata(const parserRichiesta& parser);

struct decisioneHTTP {
    rotta cosa;
    // Whether the connection may carry another request after the answer.
    bool restare = false;
};

// What a request whose header has been read whole asks for.
decisioneHTTP decidi(const parserRichiesta& parser);

}  // namespace zorarezo::server
