#include "server/servizio/server.hpp"

#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comune/accoglienza.hpp"
#include "comune/indirizzo.hpp"
#include "server/collegamenti/grezzo_tcp.hpp"
#include "server/collegamenti/http_sessione.hpp"
#include "server/collegamenti/porta_condivisa.hpp"
#include "server/collegamenti/tls.hpp"
#include "server/servizio/file_nuovo.hpp"

namespace zorarezo::server {
namespace {

using tcp = net::ip::tcp;
using udp = net::ip::udp;

std::string nomeHost() {
    char nome[256] = {};
    if (::gethostname(nome, sizeof nome - 1) != 0 || nome[0] == '\0') {
        return "zorarezo-server";
    }
    return nome;
}

// Empty means every interface: IPv6 and IPv4 through one dual-stack socket where the
// system has IPv6, plain IPv4 otherwise.
net::ip::address indirizzoAscolto(const std::string& testo) {
    if (!testo.empty()) {
        boost::system::error_code errore;
        const auto a = net::ip::make_address(testo, errore);
        if (errore) {
            throw std::runtime_error("--listen needs an IP address, not \"" + testo + "\"");
        }
        return a;
    }
    net::io_context prova;
    boost::system::error_code errore;
    tcp::socket s(prova);
    s.open(tcp::v6(), errore);
    return errore ? net::ip::address(net::ip::address_v4::any())
                  : net::ip::address(net::ip::address_v6::any());
}

template <class Socket>
void dualStack(Socket& s, const net::ip::address& dove) {
    if (dove.is_v6() && dove.to_v6().is_unspecified()) {
        boost::system::error_code ignorato;
        s.set_option(net::ip::v6_only(false), ignorato);
    }
}

tcp::acceptor ascoltatore(net::io_context& contesto, const net::ip::address& dove,
                          std::uint16_t porta, const char* cosa) {
    const tcp::endpoint punto(dove, porta);
    tcp::acceptor a(contesto);
    boost::system::error_code errore;
    a.open(punto.protocol(), errore);
    if (!errore) {
        dualStack(a, dove);
        a.set_option(tcp::acceptor::reuse_address(true), errore);
        a.bind(punto, errore);
    }
    if (!errore) {
        a.listen(tcp::socket::max_listen_connections, errore);
    }
    if (errore) {
        // The address too: "port 0" alone hides that the address was the trouble.
        throw std::runtime_error(std::string("cannot listen for ") + cosa + " on " +
                                 (dove.is_v6() ? "[" + dove.to_string() + "]" : dove.to_string()) +
                                 ":" + std::to_string(porta) + ": " + errore.message());
    }
    return a;
}

std::optional<udp::socket> socketUDP(net::io_context& contesto, const net::ip::address& dove,
                                     std::uint16_t porta, boost::system::error_code& errore) {
    udp::socket s(net::make_strand(contesto));
    const udp::endpoint punto(dove, porta);
    s.open(punto.protocol(), errore);
    if (!errore) {
        dualStack(s, dove);
        // Each UDP download sends from a socket of its own, bound to this same port and
        // connected to its client; binding it beside this one needs the option on both.
        s.set_option(portaCondivisa(true), errore);
    }
    if (!errore) {
        s.bind(punto, errore);
    }
    if (errore) {
        return std::nullopt;
    }
    return s;
}

std::uint16_t portaDi(const std::optional<tcp::acceptor>& a) {
    return a ? a->local_endpoint().port() : 0;
}

}  // namespace

server::server(const opzioniServer& opzioni, const registro& log)
    : opzioni_(opzioni),
      log_(log),
      risorse_(opzioni, log, opzioni.nome.empty() ? nomeHost() : opzioni.nome),
      contesto_(static_cast<int>(opzioni.fili)),
      filo_(net::make_strand(contesto_)),
      http_(contesto_),
      segnali_(contesto_, SIGINT, SIGTERM),
      riavvio_(contesto_, SIGHUP) {
    const auto dove = indirizzoAscolto(opzioni.ascolto);
    http_ = ascoltatore(contesto_, dove, opzioni.portaHTTP, "HTTP");
    if (opzioni.portaHTTPS) {
        risorse_.tls.emplace(contestoTLS(opzioni.certificato, opzioni.chiave,
                                         nomiPerAscolto(risorse_.nodo, nomeHost(), dove)));
        pin_ = pinChiavePubblica(*risorse_.tls);
        scriviCertificato();
        https_.emplace(ascoltatore(contesto_, dove, *opzioni.portaHTTPS, "HTTPS"));
    }
    if (opzioni.portaGrezza) {
        apriGrezzo(dove, *opzioni.portaGrezza);
    }
    if (opzioni.metriche) {
        boost::system::error_code errore;
        const auto indirizzo = net::ip::make_address(opzioni.metriche->indirizzo, errore);
        metriche_ = std::make_unique<servizioMetriche>(
            ascoltatore(contesto_, indirizzo, opzioni.metriche->porta, "metrics"),
            risorse_.perMetriche());
    }
}

server::~server() = default;

// Written before the start line, so that a client started when that line appears finds
// the file of this start, not of the one before.
void server::scriviCertificato() {
    const std::string& percorso = opzioni_.certificatoUscita;
    if (percorso.empty()) return;
    if (auto errore = scriviFileNuovo(percorso, certificatoPEM(*risorse_.tls), 0644);
        !errore.empty()) {
        throw std::runtime_error("cannot write --cert-out " + percorso + ": " + errore);
    }
}

// TCP and UDP must share one port number. With a fixed port that is the operator's
// business; with port 0 a free TCP port may be taken for UDP, so a few draws are tried.
void server::apriGrezzo(const net::ip::address& dove, std::uint16_t porta) {
    constexpr int Tentativi = 20;
    boost::system::error_code errore;
    for (int i = 0; i < Tentativi; ++i) {
        grezzo_.emplace(ascoltatore(contesto_, dove, porta, "raw TCP"));
        const std::uint16_t scelta = grezzo_->local_endpoint().port();
        if (auto s = socketUDP(contesto_, dove, scelta, errore)) {
            udp_ = std::make_unique<servizioUDP>(std::move(*s), risorse_.perUDP());
            risorse_.portaGrezza = scelta;
            return;
        }
        grezzo_.reset();
        if (porta != 0) {
            break;
        }
    }
    throw std::runtime_error("cannot open UDP port " + std::to_string(porta) + ": " +
                             errore.message());
}

int server::esegui() {
    net::co_spawn(filo_, accetta(http_, genere::http), net::detached);
    if (https_) {
        net::co_spawn(filo_, accetta(*https_, genere::https), net::detached);
    }
    if (grezzo_) {
        net::co_spawn(filo_, accetta(*grezzo_, genere::grezzo), net::detached);
        udp_->avvia();
    }
    if (metriche_) {
        metriche_->avvia(filo_);
    }
    attendiSegnale();
    attendiRiavvio();
    if (metriche_ && !metricheSoloLocali()) {
        log_.messaggio(
            "warning: the metrics endpoint listens beyond loopback; limit it with "
            "--metrics-allow or a firewall");
    }
    log_.messaggio("listening http=" + std::to_string(http_.local_endpoint().port()) +
                   " https=" + std::to_string(portaDi(https_)) +
                   " raw=" + std::to_string(risorse_.portaGrezza) +
                   (metriche_ ? " metrics=" + std::to_string(metriche_->porta()) : "") +
                   " version=" ZORAREZO_VERSIONE +
                   (https_ && opzioni_.certificato.empty() ? " certificate=self-signed" : "") +
                   (https_ ? " pin=" + pin_ : ""));

    const unsigned fili =
        opzioni_.fili > 0 ? opzioni_.fili : std::max(1u, std::thread::hardware_concurrency());
    {
        std::vector<std::jthread> aiutanti;
        for (unsigned i = 1; i < fili; ++i) {
            aiutanti.emplace_back([this] { contesto_.run(); });
        }
        contesto_.run();
    }
    return 0;
}

compito<> server::accetta(tcp::acceptor& a, genere g) {
    for (;;) {
        auto c = co_await prossimaConnessione(a);
        if (!c) {
            co_return;
        }
        auto& [socket, remoto] = *c;
        risorse_.recenti.registra(remoto.address(), std::chrono::steady_clock::now());
        motivoRifiuto perche{};
        auto posto = risorse_.limiti.chiedi(remoto.address(), &perche);
        if (!posto) {
            respingi(std::move(socket), g, perche);
            continue;
        }
        switch (g) {
            case genere::http:
                avviaHTTP(std::move(socket), std::move(*posto), risorse_.perHTTP());
                break;
            case genere::https:
                avviaHTTPS(std::move(socket), std::move(*posto), risorse_.perHTTP(), *risorse_.tls);
                break;
            case genere::grezzo:
                avviaGrezzoTCP(std::move(socket), std::move(*posto), risorse_.perTCP());
                break;
        }
    }
}

// An HTTP client over a cap is told so with a 429 from a small pool of its own; past that
// pool, and on the raw port, whose protocol has no word for it, the connection is closed
// at once. Either way the refusal is logged and counted with the cap that made it.
void server::respingi(tcp::socket socket, genere g, motivoRifiuto perche) {
    boost::system::error_code e;
    const auto remoto = socket.remote_endpoint(e);
    if (e) {
        return;
    }
    const genereProva tipo = g == genere::http    ? genereProva::http
                             : g == genere::https ? genereProva::https
                                                  : genereProva::tcp;
    risorse_.esiti.rifiutata({testoIndirizzo(remoto.address()), tipo, perche});
    if (g == genere::grezzo) {
        return;
    }
    auto posto = risorse_.rifiuti.chiedi(remoto.address());
    if (!posto) {
        return;
    }
    if (g == genere::http) {
        avviaHTTP(std::move(socket), std::move(*posto), risorse_.perHTTP(), perche);
    } else {
        avviaHTTPS(std::move(socket), std::move(*posto), risorse_.perHTTP(), *risorse_.tls, perche);
    }
}

void server::attendiSegnale() {
    segnali_.async_wait(net::bind_executor(filo_, [this](boost::system::error_code e, int) {
        if (e) {
            return;
        }
        if (drenando_) {
            // The drain ends now, but every test it cuts still writes its line.
            log_.messaggio("second signal: cutting the tests in progress now");
            fretta_ = true;
            return;
        }
        drenando_ = true;
        net::co_spawn(filo_, drena(), net::detached);
        attendiSegnale();
    }));
}

// Nothing is reloaded: the certificate and key are read once, at start. The signal is
// said to have come, so an operator's reload attempt does not pass unnoticed.
void server::attendiRiavvio() {
    riavvio_.async_wait(net::bind_executor(filo_, [this](boost::system::error_code e, int) {
        if (e) {
            return;
        }
        log_.messaggio("SIGHUP: nothing to reload, still serving");
        attendiRiavvio();
    }));
}

// The raw listener closes at once; HTTP and HTTPS stay open through the drain so that a
// load balancer's health check sees 503 there, while new tests are refused with 503.
// Once no test is in progress, or the drain time is up, whatever remains is cut; each
// cut session logs its line as it ends, and the server stops once they have, or after a
// short bound.
compito<> server::drena() {
    constexpr auto Passo = std::chrono::milliseconds(10);
    constexpr auto AttesaTagliate = std::chrono::seconds(2);
    using orologio = std::chrono::steady_clock;
    risorse_.stop.iniziaDrenaggio();
    if (grezzo_) {
        boost::system::error_code ignorato;
        grezzo_->close(ignorato);
    }
    log_.messaggio("draining: " + std::to_string(risorse_.contatori.inCorso()) +
                   " tests in progress");
    net::steady_timer pausa(filo_);
    const auto attendi = [&](orologio::time_point limite) -> compito<> {
        while (risorse_.contatori.inCorso() > 0 && orologio::now() < limite && !fretta_) {
            pausa.expires_after(Passo);
            co_await pausa.async_wait(comeTupla);
        }
    };
    co_await attendi(orologio::now() + opzioni_.drenaggioArresto);
    chiudiAscolto();
    risorse_.stop.taglia();
    if (udp_) {
        co_await net::co_spawn(
            udp_->esecutore(),
            [this]() -> compito<> {
                udp_->congeda();
                co_return;
            },
            net::use_awaitable);
    }
    fretta_ = false;  // what is cut still gets its moment to log
    co_await attendi(orologio::now() + AttesaTagliate);
    log_.messaggio("stopped");
    contesto_.stop();
}

// Counts, node name and process figures are no secret to a trusted scraper, yet not for
// anyone who can reach the port: said once at start unless only loopback or the allowed
// networks may ask.
bool server::metricheSoloLocali() const {
    boost::system::error_code errore;
    const auto dove = normalizza(net::ip::make_address(opzioni_.metriche->indirizzo, errore));
    return !opzioni_.metricheAmmesse.empty() || (!errore && dove.is_loopback());
}

void server::chiudiAscolto() {
    boost::system::error_code ignorato;
    http_.close(ignorato);
    if (https_) {
        https_->close(ignorato);
    }
    if (metriche_) {
        metriche_->chiudi();
    }
}

}  // namespace zorarezo::server
