#include "server/servizio/servizio_metriche.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "comune/accoglienza.hpp"
#include "server/decisioni/reti_ammesse.hpp"

namespace zorarezo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A scraper needs one connection at a time: two per address leave room for a retry, and
// one address alone cannot take every place.
constexpr std::size_t ConnessioniMassime = 8;
constexpr std::size_t ConnessioniPerIndirizzo = 2;
// A scrape is a few hundred bytes each way on a near network: a peer that takes longer
// to send its request or to take the answer is only holding a place.
constexpr auto AttesaMassima = std::chrono::seconds(2);
constexpr std::size_t RichiestaMassima = 4096;

compito<> rispondi(tcp::socket socket, permesso posto, ambienteMetriche r) {
    [[maybe_unused]] const permesso tenuto = std::move(posto);
    beast::tcp_stream flusso(std::move(socket));
    beast::flat_buffer buffer(RichiestaMassima);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(RichiestaMassima);
    flusso.expires_after(AttesaMassima);
    auto [e, n] = co_await http::async_read(flusso, buffer, parser, comeTupla);
    if (e) {
        co_return;
    }
    const auto& richiesta = parser.get();
    const std::string_view bersaglio = richiesta.target();
    const bool trovato = bersaglio.substr(0, bersaglio.find('?')) == "/metrics";
    http::response<http::string_body> risposta;
    risposta.version(richiesta.version());
    risposta.keep_alive(false);
    if (!trovato) {
        risposta.result(http::status::not_found);
        risposta.set(http::field::content_type, "text/plain");
        risposta.body() = "Not Found\n";
    } else if (richiesta.method() != http::verb::get) {
        risposta.result(http::status::method_not_allowed);
        risposta.set(http::field::content_type, "text/plain");
        risposta.body() = "Method Not Allowed\n";
    } else {
        risposta.result(http::status::ok);
        risposta.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
        auto processo = leggiProcesso(r.avvio);
        processo.righeLogPerse = r.log.righePerse();
        risposta.body() = r.contatori.testo(processo);
    }
    risposta.prepare_payload();
    flusso.expires_after(AttesaMassima);
    co_await http::async_write(flusso, risposta, comeTupla);
    boost::system::error_code ignorato;
    flusso.socket().shutdown(tcp::socket::shutdown_send, ignorato);
}

}  // namespace

servizioMetriche::servizioMetriche(tcp::acceptor ascoltatore, ambienteMetriche r)
    : ascoltatore_(std::move(ascoltatore)),
      r_(r),
      posti_(ConnessioniMassime, ConnessioniPerIndirizzo, r.opzioni.prefissoIPv6) {}

void servizioMetriche::avvia(const net::any_io_executor& esecutore) {
    net::co_spawn(esecutore, accetta(), net::detached);
}

void servizioMetriche::chiudi() {
    boost::system::error_code ignorato;
    ascoltatore_.close(ignorato);
}

std::uint16_t servizioMetriche::porta() const {
    boost::system::error_code ignorato;
    return ascoltatore_.local_endpoint(ignorato).port();
}

compito<> servizioMetriche::accetta() {
    for (;;) {
        auto c = co_await prossimaConnessione(ascoltatore_);
        if (!c) {
            co_return;
        }
        auto& [socket, remoto] = *c;
        if (!ammesso(remoto.address(), r_.opzioni.metricheAmmesse)) {
            continue;
        }
        // Beyond the few places a scraper needs, a connection is closed unanswered.
        auto posto = posti_.chiedi(remoto.address());
        if (!posto) {
            continue;
        }
        auto esecutore = socket.get_executor();
        net::co_spawn(esecutore, rispondi(std::move(socket), std::move(*posto), r_), net::detached);
    }
}

}  // namespace zorarezo::server
