#include "sorveglianza/servizio/servizio_http.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <thread>

#include "comune/accoglienza.hpp"
#include "comune/asincrono.hpp"
#include "comune/sessioni.hpp"
#include "sorveglianza/lavori/ospiti.hpp"

namespace zorarezo::sorveglianza {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using comune::comeTupla;
using comune::compito;

namespace {

// A command run for a notification must not inherit the listener (it would keep the port
// after the watcher ends) nor anyone's connection.
void chiudiAllEsecuzione(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

rispostaHTTP erroreGestore() {
    return {500, "text/plain; charset=utf-8", "internal error\n"};
}

}  // namespace

struct servizioHTTP::interno {
    // Declared in the order they may go: the connections' frames, destroyed with the
    // io_context, give their places back to `posti` and were started by `gestore`.
    limitiHTTP limiti;
    gestoreHTTP gestore;
    std::string ascolto;
    comune::sessioni posti;
    asio::io_context io;
    asio::thread_pool lavoratori;
    tcp::acceptor accettore{io};
    std::thread filo;

    interno(gestoreHTTP g, limitiHTTP l)
        : limiti(std::move(l)),
          gestore(std::move(g)),
          posti(limiti.connessioni, limiti.perIndirizzo, 64),
          lavoratori(limiti.gestori) {}

    compito<> accetta() {
        for (;;) {
            auto c = co_await comune::prossimaConnessione(accettore);
            if (!c) co_return;
            chiudiAllEsecuzione(c->socket.native_handle());
            // Beyond the caps a connection is closed unanswered, unless one still waiting
            // for its request gives its place up.
            auto posto = posti.chiedi(c->remoto.address());
            if (!posto) continue;
            auto esecutore = c->socket.get_executor();
            asio::co_spawn(esecutore, servi(std::move(c->socket), std::move(*posto)),
                           asio::detached);
        }
    }

    compito<> servi(tcp::socket s, comune::permesso posto) {
        beast::tcp_stream flusso(std::move(s));
        beast::flat_buffer buffer(16384);
        http::request_parser<http::empty_body> lettore;
        lettore.header_limit(8192);
        lettore.body_limit(0);
        flusso.expires_after(limiti.attesaRichiesta);
        // Until its request is whole a connection has cost nothing worth keeping: a
        // newcomer who finds every place taken takes the longest-waiting one.
        posto.cedibile([fd = flusso.socket().native_handle()] { ::shutdown(fd, SHUT_RDWR); });
        auto [e, n] = co_await http::async_read(flusso, buffer, lettore, comeTupla);
        if (!posto.riprendi() || e == beast::error::timeout) co_return;
        rispostaHTTP r;
        bool soloTesta = false;
        if (e) {
            r = {400, "text/plain; charset=utf-8", "bad request\n"};
        } else {
            const auto& q = lettore.get();
            soloTesta = q.method() == http::verb::head;
            const auto ospite = q.find(http::field::host);
            std::optional<std::string_view> nome;
            if (ospite != q.end()) nome.emplace(ospite->value().data(), ospite->value().size());
            if (!ospiteAmmesso(nome, q.version() < 11, ascolto, limiti.nomi)) {
                r = {421, "text/plain; charset=utf-8", "misdirected request: unknown host name\n"};
            } else {
                r = co_await gestisci(
                    std::string(q.method_string().data(), q.method_string().size()),
                    std::string(q.target().data(), q.target().size()));
            }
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
        flusso.expires_after(limiti.attesaRisposta);
        if (soloTesta) {
            // HEAD gets the length GET would have, and no body after it.
            const http::response<http::empty_body> testa{std::move(risposta.base())};
            std::tie(e, n) = co_await http::async_write(flusso, testa, comeTupla);
        } else {
            std::tie(e, n) = co_await http::async_write(flusso, risposta, comeTupla);
        }
        if (!e) flusso.socket().shutdown(tcp::socket::shutdown_both, e);
    }

    // On the handlers' threads, so that one waiting on the database holds up neither the
    // other connections nor the accepting.
    compito<rispostaHTTP> gestisci(std::string metodo, std::string bersaglio) {
        co_return co_await asio::co_spawn(lavoratori,
                                          chiamaGestore(std::move(metodo), std::move(bersaglio)),
                                          asio::use_awaitable);
    }

    // A coroutine of its own rather than a capturing lambda: its arguments live in its frame.
    compito<rispostaHTTP> chiamaGestore(std::string metodo, std::string bersaglio) {
        try {
            co_return gestore(metodo, bersaglio);
        } catch (const std::exception&) {
            co_return erroreGestore();
        }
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

servizioHTTP::servizioHTTP(std::string_view ascolto, gestoreHTTP g, limitiHTTP limiti)
    : i_(std::make_unique<interno>(std::move(g), std::move(limiti))) {
    const auto punto = puntoDa(ascolto);
    boost::system::error_code e;
    i_->accettore.open(punto.protocol(), e);
    if (!e) chiudiAllEsecuzione(i_->accettore.native_handle());
    if (!e) i_->accettore.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) i_->accettore.bind(punto, e);
    if (!e) i_->accettore.listen(asio::socket_base::max_listen_connections, e);
    if (e)
        throw std::runtime_error("cannot listen on " + std::string(ascolto) + ": " + e.message());
    const auto p = i_->accettore.local_endpoint();
    const std::string a = p.address().to_string();
    i_->ascolto = (p.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(p.port());
    asio::co_spawn(i_->io, i_->accetta(), asio::detached);
    i_->filo = std::thread([this] { i_->io.run(); });
}

servizioHTTP::~servizioHTTP() {
    i_->io.stop();
    i_->filo.join();
    // A handler still waiting on the database is let finish; those not started never are.
    i_->lavoratori.stop();
    i_->lavoratori.join();
}

std::string servizioHTTP::indirizzo() const {
    return i_->ascolto;
}

}  // namespace zorarezo::sorveglianza
