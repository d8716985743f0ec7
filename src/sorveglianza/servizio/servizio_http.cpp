#include "sorveglianza/servizio/servizio_http.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <stdexcept>
#include <thread>

namespace zorarezo::sorveglianza {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct servizioHTTP::interno {
    asio::io_context io;
    tcp::acceptor accettore{io};
    gestoreHTTP gestore;
    std::thread filo;

    void accetta() {
        accettore.async_accept([this](boost::system::error_code e, tcp::socket s) {
            if (e == asio::error::operation_aborted) return;
            if (!e) servi(std::move(s));
            accetta();
        });
    }

    void servi(tcp::socket s) {
        // A client that stalls is cut off after a few seconds; the next one waits no longer.
        timeval limite{5, 0};
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
        boost::beast::flat_buffer buffer(16384);
        http::request_parser<http::empty_body> lettore;
        lettore.header_limit(8192);
        lettore.body_limit(0);
        boost::system::error_code e;
        http::read(s, buffer, lettore, e);
        rispostaHTTP r;
        bool soloTesta = false;
        if (e) {
            r = {400, "text/plain; charset=utf-8", "bad request\n"};
        } else {
            const auto& q = lettore.get();
            soloTesta = q.method() == http::verb::head;
            r = gestore(std::string_view(q.method_string().data(), q.method_string().size()),
                        std::string_view(q.target().data(), q.target().size()));
        }
        http::response<http::string_body> risposta{static_cast<http::status>(r.stato), 11};
        risposta.set(http::field::content_type, r.tipo);
        risposta.set(http::field::connection, "close");
        if (r.intestazioni.empty()) {
            risposta.set(http::field::cache_control, "no-store");
            risposta.set("X-Content-Type-Options", "nosniff");
            risposta.set("Content-Security-Policy", "default-src 'none'");
        }
        for (const auto& [nome, valore] : r.intestazioni) risposta.set(nome, valore);
        risposta.body() = std::move(r.corpo);
        risposta.prepare_payload();
        if (soloTesta) {
            // HEAD gets the length GET would have, and no body after it.
            const http::response<http::empty_body> testa{std::move(risposta.base())};
            http::write(s, testa, e);
        } else {
            http::write(s, risposta, e);
        }
        s.shutdown(tcp::socket::shutdown_both, e);
    }
};

namespace {

tcp::endpoint puntoDa(std::string_view t) {
    const auto duePunti = t.rfind(':');
    const auto sbagliato = [&] {
        return std::runtime_error("--listen " + std::string(t) +
                                  ": expected ADDRESS:PORT, e.g. 127.0.0.1:8090");
    };
    if (duePunti == std::string_view::npos) throw sbagliato();
    std::string_view indirizzo = t.substr(0, duePunti);
    if (indirizzo.size() >= 2 && indirizzo.front() == '[' && indirizzo.back() == ']') {
        indirizzo = indirizzo.substr(1, indirizzo.size() - 2);
    }
    unsigned porta = 0;
    const auto p = t.substr(duePunti + 1);
    const auto [fine, ec] = std::from_chars(p.data(), p.data() + p.size(), porta);
    boost::system::error_code e;
    const auto a = asio::ip::make_address(std::string(indirizzo), e);
    if (e || p.empty() || ec != std::errc{} || fine != p.data() + p.size() || porta > 65535) {
        throw sbagliato();
    }
    return {a, static_cast<unsigned short>(porta)};
}

}  // namespace

servizioHTTP::servizioHTTP(std::string_view ascolto, gestoreHTTP g)
    : i_(std::make_unique<interno>()) {
    i_->gestore = std::move(g);
    const auto punto = puntoDa(ascolto);
    boost::system::error_code e;
    i_->accettore.open(punto.protocol(), e);
    if (!e) i_->accettore.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) i_->accettore.bind(punto, e);
    if (!e) i_->accettore.listen(asio::socket_base::max_listen_connections, e);
    if (e)
        throw std::runtime_error("cannot listen on " + std::string(ascolto) + ": " + e.message());
    i_->accetta();
    i_->filo = std::thread([this] { i_->io.run(); });
}

servizioHTTP::~servizioHTTP() {
    i_->io.stop();
    i_->filo.join();
}

std::string servizioHTTP::indirizzo() const {
    const auto p = i_->accettore.local_endpoint();
    const std::string a = p.address().to_string();
    return (p.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(p.port());
}

}  // namespace zorarezo::sorveglianza
