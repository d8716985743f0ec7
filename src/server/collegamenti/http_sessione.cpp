#include "server/collegamenti/http_sessione.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "comune/asincrono.hpp"
#include "comune/indirizzo.hpp"
#include "server/collegamenti/congedo.hpp"
#include "server/collegamenti/flusso_tls.hpp"
#include "server/collegamenti/guardia_ritmo.hpp"
#include "server/collegamenti/info.hpp"
#include "server/collegamenti/web_incorporato.hpp"
#include "server/decisioni/gettone_ammesso.hpp"
#include "server/decisioni/instradamento.hpp"
#include "server/decisioni/richiesta_http.hpp"

namespace zorarezo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using orologio = std::chrono::steady_clock;

constexpr std::size_t BufferCorpo = 256 * 1024;
constexpr auto AttesaChiusuraTLS = std::chrono::seconds(1);

// The payload of a piece whose write failed that still reached the socket: a chunk's size
// line goes out first, so a cut chunk may have carried part of its payload, or none. The
// logged count must not fall short of what the client was able to read.
std::uint64_t caricoPartito(std::size_t scritti, std::size_t pezzo, bool aPezzi) {
    std::size_t rigaDimensione = 0;
    if (aPezzi) {
        for (std::size_t v = pezzo; v > 0; v >>= 4) ++rigaDimensione;
        rigaDimensione += 2;  // CRLF
    }
    if (scritti <= rigaDimensione) return 0;
    return std::min(scritti - rigaDimensione, pezzo);
}

using campiExtra = std::span<const std::pair<std::string_view, std::string_view>>;

// A refused client is told when to come back: soon, since places free as tests end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> RiprovaDopo{{
    {"Retry-After", "2"},
}};
// A refusal is answered within this, however long the idle limit: the pool that answers
// refusals is small, and a slow peer must not hold it.
constexpr auto AttesaRifiuto = std::chrono::seconds(2);

template <class Flusso>
constexpr bool ConTLS = !std::is_same_v<Flusso, beast::tcp_stream>;

template <class Flusso>
class sessioneHTTP {
  public:
    sessioneHTTP(Flusso flusso, permesso posto, ambienteHTTP r,
                 std::optional<net::ip::address> cliente, std::optional<motivoRifiuto> rifiuto)
        : flusso_(std::move(flusso)),
          posto_(std::move(posto)),
          r_(r),
          cliente_(cliente),
          peer_(cliente ? testoIndirizzo(*cliente) : std::string("?")),
          rifiuto_(rifiuto),
          buffer_(bufferMassimoHTTP(r.opzioni.intestazioneMassima)) {}

    compito<> esegui() {
        iscrizione_ = r_.stop.iscrivi(base().socket().native_handle());
        const auto attesa =
            rifiuto_ ? std::min<std::chrono::milliseconds>(r_.opzioni.attesaInattiva, AttesaRifiuto)
                     : r_.opzioni.attesaInattiva;
        if constexpr (ConTLS<Flusso>) {
            base().expires_after(attesa);
            auto [e] = co_await flusso_.async_handshake(net::ssl::stream_base::server, comeTupla);
            if (e) {
                r_.esiti.sbagliata({peer_, Genere, erroreRichiesta::strettaTLS});
                co_return;
            }
            r_.esiti.strettaRiuscita();
        }
        if (rifiuto_) {
            co_await respingi(attesa);
            co_await chiudi();
            co_return;
        }
        for (bool avanti = true, primo = true; avanti; primo = false) {
            parserRichiesta parser;
            preparaParser(parser, r_.opzioni.intestazioneMassima);
            // A peer that has not taken the last answer whole by then is not reading at all.
            congedoBrusco(base().socket(), inCoda(base().socket()) > 0);
            base().expires_after(primo ? r_.opzioni.attesaInattiva : attesaRiposo());
            if (!primo) {
                // Between requests the connection holds no test: a newcomer who finds no
                // place takes this one. Only the socket's end reaches us from its thread.
                posto_.cedibile(
                    [fd = base().socket().native_handle()] { ::shutdown(fd, SHUT_RDWR); });
            }
            auto [e, n] = co_await http::async_read_header(flusso_, buffer_, parser, comeTupla);
            if (!posto_.riprendi()) {
                break;
            }
            if (e) {
                if (const auto stato = rispostaErrore(e)) {
                    co_await rifiuta(*stato);
                }
                break;
            }
            avanti = co_await servi(parser);
        }
        co_await chiudi();
    }

  private:
    beast::tcp_stream& base() { return beast::get_lowest_layer(flusso_); }

    std::chrono::milliseconds attesaRiposo() const {
        return std::min(r_.opzioni.attesaInattiva, r_.opzioni.attesaRiposo);
    }

    // A transfer that stops earning its place is cut with a reset; the session then sees
    // its pending read or write fail and ends the way it ends for any failure.
    guardiaRitmo sorveglia() {
        return guardiaRitmo(base().get_executor(), base().socket().native_handle(), r_.ritmo(),
                            [this](verdettoRitmo v) {
                                taglio_ = v;
                                congedoBrusco(base().socket(), true);
                                boost::system::error_code ignorato;
                                base().socket().cancel(ignorato);
                            });
    }

    // How a transfer that failed ended: the client left, or it was cut for its pace or
    // for a read or write that stood still past its limit.
    fineProva fineInterrotta(const boost::system::error_code& e) const {
        if (!taglio_ && e == beast::error::timeout) {
            return fineProva::inattiva;
        }
        return fineTaglio(taglio_);
    }

    static constexpr genereProva Genere = ConTLS<Flusso> ? genereProva::https : genereProva::http;

    // Over a cap: the request is read, so that the answer is not lost to a reset, and
    // answered 429.
    compito<> respingi(std::chrono::milliseconds attesa) {
        parserRichiesta parser;
        preparaParser(parser, r_.opzioni.intestazioneMassima);
        base().expires_after(attesa);
        auto [e, n] = co_await http::async_read_header(flusso_, buffer_, parser, comeTupla);
        if (!e) {
            co_await rispondi(parser.get().version(), false, http::status::too_many_requests,
                              "text/plain", "Too Many Requests\n", RiprovaDopo);
        }
    }

    bool gettonePer(const http::request_header<>& testa) const {
        richiestaInfo r;
        for (const auto& campo : testa) {
            r.daBrowser = r.daBrowser || intestazioneBrowser(campo.name_string());
        }
        r.ospite = testa[http::field::host];
        return gettoneAmmesso(r, r_.opzioni.nomiOspite);
    }

    // While draining, a load balancer sees 503 here and takes the server out; the other
    // short exchanges are still answered.
    compito<bool> salute(unsigned versione, bool restare) {
        const bool drenando = r_.stop.drenando();
        co_return co_await rispondi(versione, restare,
                                    drenando ? http::status::service_unavailable : http::status::ok,
                                    "text/plain", drenando ? "draining\n" : "ok\n");
    }

    compito<bool> flotta(unsigned versione, bool restare) {
        if (r_.opzioni.flotta.empty()) {
            co_return co_await errore(versione, restare, http::status::not_found);
        }
        co_return co_await rispondi(versione, restare, http::status::ok, "application/json",
                                    r_.opzioni.flotta);
    }

    compito<bool> nonOra(unsigned versione) {
        r_.esiti.rifiutata({peer_, Genere, motivoRifiuto::drenaggio});
        co_return co_await rispondi(versione, false, http::status::service_unavailable,
                                    "text/plain", "Service Unavailable\n", RiprovaDopo);
    }

    compito<bool> servi(parserRichiesta& parser) {
        const unsigned versione = parser.get().version();
        const auto [r, restare] = decidi(parser);
        if (std::holds_alternative<rotte::info>(r)) {
            co_return co_await breve(versoProva::info, versione, restare, "application/json",
                                     corpoInfo(r_, cliente_, gettonePer(parser.get())));
        }
        if (std::holds_alternative<rotte::ping>(r)) {
            co_return co_await breve(versoProva::ping, versione, restare, "text/plain", "pong\n");
        }
        if (std::holds_alternative<rotte::salute>(r)) {
            co_return co_await salute(versione, restare);
        }
        if (std::holds_alternative<rotte::flotta>(r)) {
            co_return co_await flotta(versione, restare);
        }
        if (r_.stop.drenando() &&
            (std::holds_alternative<rotte::giu>(r) || std::holds_alternative<rotte::su>(r))) {
            co_return co_await nonOra(versione);
        }
        if (const auto* g = std::get_if<rotte::giu>(&r)) {
            co_return co_await giu(versione, restare, g->byte);
        }
        if (std::holds_alternative<rotte::su>(r)) {
            co_return co_await su(parser);
        }
        if (const auto* w = std::get_if<rotte::web>(&r)) {
            co_return co_await pagina(versione, restare, w->percorso);
        }
        co_return co_await errore(versione, restare,
                                  static_cast<http::status>(std::get<rotte::rifiuto>(r).stato));
    }

    // Logged within the address's budget, so a scan of made-up paths cannot set the log's
    // volume; counted every time.
    compito<bool> errore(unsigned versione, bool restare, http::status stato) {
        r_.esiti.sbagliata({peer_, Genere,
                            stato == http::status::not_found ? erroreRichiesta::nonTrovato
                                                             : erroreRichiesta::malformata});
        co_return co_await rispondi(versione, restare, stato, "text/plain",
                                    std::string(http::obsolete_reason(stato)) + "\n");
    }

    // A request that could not be read: answered, and its connection ends.
    compito<> rifiuta(http::status stato) { co_await errore(11, false, stato); }

    compito<bool> breve(versoProva verso, unsigned versione, bool restare, std::string_view formato,
                        std::string corpo, campiExtra campi = {}) {
        const auto inizio = orologio::now();
        const std::size_t byte = corpo.size();
        const bool ancora = co_await rispondi(versione, restare, http::status::ok, formato,
                                              std::move(corpo), campi);
        r_.esiti.finita({peer_, Genere, verso, orologio::now() - inizio, byte});
        co_return ancora;
    }

    compito<bool> pagina(unsigned versione, bool restare, std::string_view percorso) {
        const auto risorsa =
            r_.opzioni.paginaWeb ? risorsaWebPer(percorso) : std::optional<comune::risorsaWeb>{};
        if (!risorsa) {
            co_return co_await errore(versione, restare, http::status::not_found);
        }
        co_return co_await breve(versoProva::web, versione, restare, risorsa->tipo,
                                 std::string(risorsa->corpo), comune::intestazioniWeb());
    }

    compito<bool> rispondi(unsigned versione, bool restare, http::status stato,
                           std::string_view formato, std::string corpo, campiExtra campi = {}) {
        http::response<http::string_body> risposta{stato, versione};
        risposta.set(http::field::content_type, formato);
        risposta.set(http::field::cache_control, "no-store");
        for (const auto& [nome, valore] : campi) {
            risposta.set(nome, valore);
        }
        risposta.keep_alive(restare);
        risposta.body() = std::move(corpo);
        risposta.prepare_payload();
        base().expires_after(r_.opzioni.attesaInattiva);
        auto [e, n] = co_await http::async_write(flusso_, risposta, comeTupla);
        co_return !e && restare;
    }

    compito<bool> giu(unsigned versione, bool restare, std::uint64_t chiesti) {
        const auto inCorso = r_.esiti.avvia(Genere, versoProva::download);
        bool allaScadenza = false;
        const auto inizio = orologio::now();
        const auto limite = inizio + r_.opzioni.durataMassima;
        http::response<http::buffer_body> risposta{http::status::ok, versione};
        risposta.set(http::field::content_type, "application/octet-stream");
        risposta.set(http::field::cache_control, "no-store");
        if (chiesti > 0) {
            risposta.content_length(chiesti);
        } else if (versione >= 11) {
            risposta.chunked(true);
        } else {
            restare = false;  // HTTP/1.0 has no chunks: the end of the body is the close
        }
        risposta.keep_alive(restare);
        http::response_serializer<http::buffer_body> serializzatore{risposta};
        auto guardia = sorveglia();

        // Until the body has gone out whole, a write that times out means a reader that
        // stopped reading: its connection is reset, not left to drain a full queue.
        congedoBrusco(base().socket(), true);
        base().expires_after(r_.opzioni.attesaInattiva);
        auto [e, n] = co_await http::async_write_header(flusso_, serializzatore, comeTupla);
        std::uint64_t inviati = 0;
        bool integro = !e;
        boost::system::error_code ultimo = e;
        while (integro && (chiesti == 0 || inviati < chiesti)) {
            if (orologio::now() >= limite) {
                allaScadenza = true;
                // An endless body ends cleanly; a promised length cut short cannot.
                integro = chiesti == 0;
                break;
            }
            const std::size_t pezzo = chiesti == 0
                                          ? r_.zeri.size()
                                          : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                r_.zeri.size(), chiesti - inviati));
            // Beast never writes through this pointer; the block stays read-only.
            risposta.body().data = const_cast<std::uint8_t*>(r_.zeri.data());
            risposta.body().size = pezzo;
            risposta.body().more = true;
            // A whole piece may take longer than the idle limit on a slow line: the
            // watcher, not this bound, lets go of a reader that stops reading.
            base().expires_at(limite + r_.opzioni.attesaInattiva);
            auto [e2, n2] = co_await http::async_write(flusso_, serializzatore, comeTupla);
            integro = !e2 || e2 == http::error::need_buffer;
            ultimo = integro ? boost::system::error_code{} : e2;
            inviati += integro ? pezzo : caricoPartito(n2, pezzo, risposta.chunked());
        }
        if (integro) {
            risposta.body().data = nullptr;
            risposta.body().size = 0;
            risposta.body().more = false;
            base().expires_after(r_.opzioni.attesaInattiva);
            auto [e3, n3] = co_await http::async_write(flusso_, serializzatore, comeTupla);
            integro = !e3;
            ultimo = e3;
        }
        guardia.ferma();
        if (integro) {
            congedoBrusco(base().socket(), false);
        }
        r_.esiti.finita({peer_, Genere, versoProva::download, orologio::now() - inizio, inviati,
                         allaScadenza ? fineProva::limite
                         : integro    ? fineProva::completata
                                      : fineInterrotta(ultimo)});
        co_return integro&& restare;
    }

    compito<bool> su(parserRichiesta& parser) {
        const auto inCorso = r_.esiti.avvia(Genere, versoProva::upload);
        const auto inizio = orologio::now();
        const auto limite = inizio + r_.opzioni.durataMassima;
        const unsigned versione = parser.get().version();
        bool restare = parser.get().keep_alive();

        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> continua{http::status::continue_, versione};
            base().expires_after(r_.opzioni.attesaInattiva);
            auto [e, n] = co_await http::async_write(flusso_, continua, comeTupla);
            if (e) {
                co_return false;
            }
        }
        buffer_.reserve(LetturaSocket);
        std::vector<std::uint8_t> corpo(BufferCorpo);
        std::uint64_t ricevuti = 0;
        auto guardia = sorveglia();
        while (!parser.is_done()) {
            if (orologio::now() >= limite) {
                restare = false;  // the rest of the body is still on its way: answer and close
                break;
            }
            parser.get().body().data = corpo.data();
            parser.get().body().size = corpo.size();
            // One socket read per call, so the idle limit is about silence, not about
            // how long a slow line takes to fill the body buffer.
            base().expires_after(r_.opzioni.attesaInattiva);
            auto [e, n] = co_await http::async_read_some(flusso_, buffer_, parser, comeTupla);
            ricevuti += corpo.size() - parser.get().body().size;
            if (e && e != http::error::need_buffer) {
                r_.esiti.finita({peer_, Genere, versoProva::upload, orologio::now() - inizio,
                                 ricevuti, fineInterrotta(e)});
                if (const auto stato = rispostaErrore(e)) {
                    co_await rifiuta(*stato);
                }
                co_return false;
            }
        }
        guardia.ferma();
        r_.esiti.finita({peer_, Genere, versoProva::upload, orologio::now() - inizio, ricevuti,
                         parser.is_done() ? fineProva::completata : fineProva::limite});
        co_return co_await rispondi(versione, restare, http::status::ok, "application/json",
                                    "{\"byte\":" + std::to_string(ricevuti) + "}\n");
    }

    compito<> chiudi() {
        if (taglio_ || r_.stop.tagliato()) {
            // Cut: the reset is already chosen, and a TLS goodbye would only wait.
            iscrizione_.lascia();
            base().close();
            co_return;
        }
        if constexpr (ConTLS<Flusso>) {
            base().expires_after(AttesaChiusuraTLS);
            co_await flusso_.async_shutdown(comeTupla);
        }
        boost::system::error_code ignorato;
        congedoBrusco(base().socket(), false);
        base().socket().shutdown(tcp::socket::shutdown_send, ignorato);
        iscrizione_.lascia();
        base().close();
    }

    Flusso flusso_;
    permesso posto_;
    ambienteHTTP r_;
    std::optional<net::ip::address> cliente_;  // unset when the socket could not tell
    std::string peer_;                         // the same, as the log and the info write it
    std::optional<motivoRifiuto> rifiuto_;     // set: this connection is only told 429
    beast::flat_buffer buffer_;
    arresto::iscrizione iscrizione_;
    std::optional<verdettoRitmo> taglio_;  // set: a transfer was cut for its pace
};

template <class Flusso>
compito<> sessione(Flusso flusso, permesso posto, ambienteHTTP r,
                   std::optional<net::ip::address> cliente, std::optional<motivoRifiuto> rifiuto) {
    sessioneHTTP<Flusso> s(std::move(flusso), std::move(posto), r, cliente, rifiuto);
    co_await s.esegui();
}

std::optional<net::ip::address> clienteDi(const tcp::socket& socket) {
    boost::system::error_code errore;
    const auto remoto = socket.remote_endpoint(errore);
    if (errore) return std::nullopt;
    return remoto.address();
}

// One session over whatever stream `fai` wraps the socket in (plain TCP, TLS).
template <class FaiFlusso>
void avvia(tcp::socket socket, permesso posto, ambienteHTTP r, std::optional<motivoRifiuto> rifiuto,
           FaiFlusso fai) {
    boost::system::error_code ignorato;
    socket.set_option(tcp::no_delay(true), ignorato);
    auto esecutore = socket.get_executor();
    const auto cliente = clienteDi(socket);
    net::co_spawn(esecutore,
                  sessione(fai(std::move(socket)), std::move(posto), r, cliente, rifiuto),
                  net::detached);
}

}  // namespace

void avviaHTTP(tcp::socket socket, permesso posto, ambienteHTTP r,
               std::optional<motivoRifiuto> rifiuto) {
    avvia(std::move(socket), std::move(posto), r, rifiuto,
          [](tcp::socket s) { return beast::tcp_stream(std::move(s)); });
}

void avviaHTTPS(tcp::socket socket, permesso posto, ambienteHTTP r, net::ssl::context& tls,
                std::optional<motivoRifiuto> rifiuto) {
    avvia(std::move(socket), std::move(posto), r, rifiuto,
          [&tls](tcp::socket s) { return flussoTLS(std::move(s), tls); });
}

}  // namespace zorarezo::server
