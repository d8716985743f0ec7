// Bytes from any client on the server's HTTP port: the request head is parsed as the
// server parses it (same parser, same header cap), the body is drained as an upload is,
// and each request is routed. Several requests may follow each other on one connection.
#include <array>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "server/instradamento.hpp"
#include "server/opzioni_server.hpp"

namespace {

namespace http = boost::beast::http;
using namespace zorarezo::server;

const auto IntestazioneMassima = static_cast<std::uint32_t>(opzioniServer{}.intestazioneMassima);

// Returns the bytes consumed by one request, or 0 when the connection would be dropped.
std::size_t unaRichiesta(const char* dati, std::size_t n) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(IntestazioneMassima);
    parser.body_limit(boost::none);
    boost::beast::error_code e;
    std::size_t usati = 0;
    while (!parser.is_header_done()) {
        const std::size_t k = parser.put(boost::asio::buffer(dati + usati, n - usati), e);
        usati += k;
        if (e || k == 0) {
            return 0;
        }
    }
    const auto& testa = parser.get();
    const rotta r = instrada(testa.method(), testa.target());
    if (const auto* g = std::get_if<rotte::giu>(&r); g != nullptr && g->byte > ByteMassimiGiu) {
        std::abort();
    }
    if (const auto* no = std::get_if<rotte::rifiuto>(&r);
        no != nullptr && no->stato != 400 && no->stato != 404 && no->stato != 405) {
        std::abort();
    }
    (void)testa.keep_alive();
    (void)boost::beast::iequals(testa[http::field::expect], "100-continue");

    std::array<char, 512> corpo{};
    while (!parser.is_done()) {
        parser.get().body().data = corpo.data();
        parser.get().body().size = corpo.size();
        const std::size_t k = parser.put(boost::asio::buffer(dati + usati, n - usati), e);
        usati += k;
        if (e == http::error::need_buffer && k > 0) {
            e = {};
            continue;
        }
        if (e || k == 0) {
            return 0;
        }
    }
    return usati;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const char* testo = reinterpret_cast<const char*>(dati);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t k = unaRichiesta(testo + i, n - i);
        if (k == 0) {
            break;
        }
        i += k;
    }
    return 0;
}
