#include "server/decisioni/richiesta_http.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <string_view>

namespace zorarezo::server {
namespace {

namespace http = boost::beast::http;

std::string_view senzaSpazi(std::string_view s) {
    const auto primo = s.find_first_not_of(" \t");
    if (primo == std::string_view::npos) {
        return {};
    }
    return s.substr(primo, s.find_last_not_of(" \t") - primo + 1);
}

}  // namespace

std::size_t bufferMassimoHTTP(std::size_t intestazioneMassima) {
    return intestazioneMassima + LetturaSocket;
}

void preparaParser(parserRichiesta& parser, std::size_t intestazioneMassima) {
    parser.header_limit(static_cast<std::uint32_t>(intestazioneMassima));
    // Upload lengths are bounded by time, not size; a body nobody reads is never
    // buffered, so no limit is needed for the others either.
    parser.body_limit(boost::none);
}

std::optional<http::status> rispostaErrore(const boost::system::error_code& e) {
    if (e.category() != http::make_error_code(http::error::bad_target).category() ||
        e == http::error::end_of_stream || e == http::error::partial_message ||
        e == http::error::need_buffer) {
        return std::nullopt;
    }
    return e == http::error::header_limit ? http::status::request_header_fields_too_large
                                          : http::status::bad_request;
}

std::optional<http::status> codificaRifiutata(const parserRichiesta& parser) {
    const auto& testa = parser.get();
    const auto [da, a] = testa.equal_range(http::field::transfer_encoding);
    if (da == a) {
        return std::nullopt;
    }
    if (testa.count(http::field::content_length) > 0) {
        return http::status::bad_request;
    }
    // Every coding of every Transfer-Encoding line, in order.
    int codifiche = 0;
    int chunked = 0;
    bool chunkedUltima = false;
    for (auto campo = da; campo != a; ++campo) {
        std::string_view resto = campo->value();
        for (;;) {
            const auto virgola = resto.find(',');
            const auto elemento = senzaSpazi(resto.substr(0, virgola));
            if (elemento.empty()) {
                return http::status::bad_request;
            }
            ++codifiche;
            chunkedUltima = boost::beast::iequals(elemento, "chunked");
            chunked += chunkedUltima ? 1 : 0;
            if (virgola == std::string_view::npos) {
                break;
            }
            resto.remove_prefix(virgola + 1);
        }
    }
    if (codifiche == 1 && chunked == 1) {
        return std::nullopt;
    }
    // chunked anywhere but once at the end leaves the body's end unknowable.
    if (chunked > 1 || (chunked == 1 && !chunkedUltima)) {
        return http::status::bad_request;
    }
    return http::status::not_implemented;
}

decisioneHTTP decidi(const parserRichiesta& parser) {
    const auto& testa = parser.get();
    if (const auto no = codificaRifiutata(parser)) {
        return {rotte::rifiuto{static_cast<unsigned>(*no)}, false};
    }
    // A body we do not read would be taken for the next request: such a connection ends
    // after its answer.
    const bool restare =
        testa.keep_alive() && (parser.is_done() || testa.method() == http::verb::post);
    rotta cosa = instrada(testa.method(), testa.target());
    const bool rifiutata = std::holds_alternative<rotte::rifiuto>(cosa);
    return {std::move(cosa), restare && (!rifiutata || parser.is_done())};
}

}  // namespace zorarezo::server
