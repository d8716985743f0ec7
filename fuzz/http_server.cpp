// Bytes from any client on the server's HTTP port, read the way a session reads them:
// through a read buffer of the session's bound, the session's parser limits, its decision
// on each whole header and its answer to a request it cannot read. Several requests may
// follow each other on one connection.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

#include "server/decisioni/richiesta_http.hpp"
#include "server/stato/impostazioni.hpp"

namespace {

namespace http = boost::beast::http;
using namespace zorarezo::server;
using errore = boost::system::error_code;

const std::size_t IntestazioneMassima = opzioniServer{}.intestazioneMassima;

// The client's bytes as the socket would hand them over, at most one read's worth at a
// time, into a buffer that never grows past a session's.
class connessione {
  public:
    explicit connessione(std::span<const std::uint8_t> dati) : resto_(dati) {}

    // Gives the parser what the buffer holds, reading more until it needs no more;
    // need_buffer (the body buffer is full) comes back to the caller.
    errore alimenta(parserRichiesta& parser) {
        for (;;) {
            errore e;
            if (buffer_.size() > 0) {
                const std::size_t usati = parser.put(buffer_.data(), e);
                buffer_.consume(usati);
                if (e != http::error::need_more) {
                    return e;
                }
            }
            if (resto_.empty()) {
                if (parser.got_some()) {
                    parser.put_eof(e);
                    return e ? e : errore(http::error::partial_message);
                }
                return http::error::end_of_stream;
            }
            const std::size_t spazio = std::min(LetturaSocket, buffer_.max_size() - buffer_.size());
            if (spazio == 0) {
                return http::error::buffer_overflow;
            }
            const std::size_t n = std::min(spazio, resto_.size());
            std::memcpy(buffer_.prepare(n).data(), resto_.data(), n);
            buffer_.commit(n);
            resto_ = resto_.subspan(n);
        }
    }

  private:
    std::span<const std::uint8_t> resto_;
    boost::beast::flat_buffer buffer_{bufferMassimoHTTP(IntestazioneMassima)};
};

void controllaRifiuto(const errore& e) {
    const auto stato = rispostaErrore(e);
    if (stato && *stato != http::status::bad_request &&
        *stato != http::status::request_header_fields_too_large) {
        std::abort();
    }
}

// Serves one request; false when the session would close the connection after it.
bool unaRichiesta(connessione& c) {
    parserRichiesta parser;
    preparaParser(parser, IntestazioneMassima);
    std::array<char, 512> corpo{};
    parser.get().body().data = corpo.data();
    parser.get().body().size = corpo.size();
    // Header first, as the session reads it.
    while (!parser.is_header_done()) {
        const errore e = c.alimenta(parser);
        if (e && e != http::error::need_buffer) {
            controllaRifiuto(e);
            return false;
        }
    }
    const auto [cosa, restare] = decidi(parser);
    if (const auto* g = std::get_if<rotte::giu>(&cosa); g != nullptr && g->byte > ByteMassimiGiu) {
        std::abort();
    }
    if (const auto* no = std::get_if<rotte::rifiuto>(&cosa)) {
        if (no->stato != 400 && no->stato != 404 && no->stato != 405 && no->stato != 501) {
            std::abort();
        }
        // A body whose framing was refused must never be read as the next request.
        if (codificaRifiutata(parser) && restare) {
            std::abort();
        }
    }
    if (!std::holds_alternative<rotte::su>(cosa)) {
        return restare;
    }
    while (!parser.is_done()) {
        parser.get().body().data = corpo.data();
        parser.get().body().size = corpo.size();
        const errore e = c.alimenta(parser);
        if (e && e != http::error::need_buffer) {
            controllaRifiuto(e);
            return false;
        }
    }
    return restare;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    connessione c({dati, n});
    while (unaRichiesta(c)) {
    }
    return 0;
}
