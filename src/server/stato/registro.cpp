/*
 * Turns finished tests, refusals and request errors into log lines, as text or JSON, and hands
 * them to a writer with its own queue. Each scrivi overload checks the level, reads the clock
 * once, builds the line in the chosen format and passes it to accoda, which adds the newline. The
 * functions that build these lines take the time as an argument and share no state, so sessions
 * can run them at once. The server's own messages skip the level check and take a separate path
 * through propria.
 */
#include "server/stato/registro.hpp"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "server/stato/scrittore_log.hpp"

namespace zorarezo::server {
namespace {

// gmtime_r fills a local struct, where gmtime would share one buffer between threads. The result
// has whole seconds only, such as 1970-01-01T00:00:00Z.
std::string istanteUTC(std::chrono::system_clock::time_point quando) {
    const std::time_t t = std::chrono::system_clock::to_time_t(quando);
    std::tm parti{};
    gmtime_r(&t, &parti);
    char testo[32];
    std::strftime(testo, sizeof testo, "%Y-%m-%dT%H:%M:%SZ", &parti);
    return testo;
}

// 1,250,000 bytes in 2 s give 5,000,000 bits per second. A zero duration gives 0, since JSON has
// no way to write an infinity.
double bitAlSecondo(const prova& p) {
    const double secondi = std::chrono::duration<double>(p.durata).count();
    return secondi > 0 ? static_cast<double>(p.byte) * 8 / secondi : 0.0;
}

// The fields every JSON line shares. nlohmann::json keeps object keys sorted, so the order in
// which fields are added here and by the callers does not show in the line.
nlohmann::json testaJSON(std::string_view peer, genereProva g, std::uint64_t id,
                         std::chrono::system_clock::time_point quando) {
    return {
        {"time", istanteUTC(quando)}, {"id", id}, {"peer", peer}, {"kind", NomiGenere[indice(g)]}};
}

// Indent -1 keeps the object on one line, and string contents such as newlines are escaped. With
// the replace handler invalid UTF-8 becomes U+FFFD, where the default handler would throw.
std::string riga(const nlohmann::json& j) {
    // A peer string is always an address, yet no byte must ever break the line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A connection that ran no test (refused, or an error): who, on which listener, and why.
std::string rigaSenzaProva(std::string_view peer, genereProva g,
                           std::chrono::system_clock::time_point quando, std::string_view chiave,
                           std::string_view valore) {
    return istanteUTC(quando) + " peer=" + std::string(peer) +
           " kind=" + std::string(NomiGenere[indice(g)]) + " " + std::string(chiave) + "=" +
           std::string(valore);
}

std::string jsonSenzaProva(std::string_view peer, genereProva g, std::uint64_t id,
                           std::chrono::system_clock::time_point quando, std::string_view fine,
                           std::string_view chiave, std::string_view valore) {
    // "end" is present in every JSON line about a test, a refusal or an error, so a reader can
    // sort them by that one key: "refused" and "error" here, the name of the ending in jsonProva.
    auto j = testaJSON(peer, g, id, quando);
    j["end"] = fine;
    j[std::string(chiave)] = valore;
    return riga(j);
}

// A line of the server's own, newline included: in JSON a {"time", "message"} object, so
// that every line of a JSON log parses, the writer's own note on lost lines included.
std::string propria(formatoLog formato, std::string_view testo) {
    // In text form the message goes out as given, without a timestamp; only the JSON form adds the
    // time.
    std::string r =
        formato == formatoLog::json
            ? riga({{"time", istanteUTC(std::chrono::system_clock::now())}, {"message", testo}})
            : std::string(testo);
    return r + '\n';
}

}  // namespace

// Info, ping and web go by their direction alone, while the rest join kind and direction. HTTPS is
// written as http, so an HTTPS download also reads http-down, and only the JSON line, which has
// the kind as it is, tells the two apart.
std::string tipoTesto(genereProva g, versoProva v) {
    switch (v) {
        case versoProva::info:
        case versoProva::ping:
        case versoProva::web:
            return std::string(NomiVerso[indice(v)]);
        default:
            break;
    }
    const std::string_view prefisso = g == genereProva::https ? "http" : NomiGenere[indice(g)];
    const std::string_view suffisso = v == versoProva::download ? "down"
                                      : v == versoProva::upload ? "up"
                                                                : "echo";
    return std::string(prefisso) + "-" + std::string(suffisso);
}

std::string rigaProva(const prova& p, std::chrono::system_clock::time_point quando) {
    const double secondi = std::chrono::duration<double>(p.durata).count();
    // 1,250,000 bytes in 2 s read " duration=2.000s bytes=1250000 rate=5.00Mbit/s"; the megabit is
    // the decimal one. The leading space is the separator from the kind.
    char numeri[96];
    std::snprintf(numeri, sizeof numeri, " duration=%.3fs bytes=%llu rate=%.2fMbit/s", secondi,
                  static_cast<unsigned long long>(p.byte), bitAlSecondo(p) / 1e6);
    // Only a cut that did not exist before says so: the other lines keep their old form.
    const std::string_view coda = p.fine == fineProva::chiusura   ? " end=shutdown"
                                  : p.fine == fineProva::lenta    ? " end=slow"
                                  : p.fine == fineProva::inattiva ? " end=idle"
                                                                  : "";
    // Both times must be set before either is dereferenced; with only one of them, neither is
    // shown.
    const std::string datagrammi =
        p.primo && p.ultimo ? " first=" + istanteUTC(*p.primo) + " last=" + istanteUTC(*p.ultimo)
                            : "";
    return istanteUTC(quando) + " peer=" + p.peer + " kind=" + tipoTesto(p.genere, p.verso) +
           numeri + datagrammi + std::string(coda);
}

std::string rigaRifiuto(const rifiuto& r, std::chrono::system_clock::time_point quando) {
    return rigaSenzaProva(r.peer, r.genere, quando, "refused", NomiMotivo[indice(r.motivo)]);
}

std::string rigaSbaglio(const sbaglio& s, std::chrono::system_clock::time_point quando) {
    return rigaSenzaProva(s.peer, s.genere, quando, "error", NomiErrore[indice(s.errore)]);
}

std::string jsonProva(const prova& p, std::uint64_t id,
                      std::chrono::system_clock::time_point quando) {
    auto j = testaJSON(p.peer, p.genere, id, quando);
    j["direction"] = NomiVerso[indice(p.verso)];
    j["duration_seconds"] = std::chrono::duration<double>(p.durata).count();
    j["bytes"] = p.byte;
    j["rate_bits_per_second"] = bitAlSecondo(p);
    j["end"] = NomiFine[indice(p.fine)];
    if (p.primo && p.ultimo) {
        j["first_datagram"] = istanteUTC(*p.primo);
        j["last_datagram"] = istanteUTC(*p.ultimo);
    }
    return riga(j);
}

std::string jsonRifiuto(const rifiuto& r, std::uint64_t id,
                        std::chrono::system_clock::time_point quando) {
    return jsonSenzaProva(r.peer, r.genere, id, quando, "refused", "reason",
                          NomiMotivo[indice(r.motivo)]);
}

std::string jsonSbaglio(const sbaglio& s, std::uint64_t id,
                        std::chrono::system_clock::time_point quando) {
    return jsonSenzaProva(s.peer, s.genere, id, quando, "error", "error",
                          NomiErrore[indice(s.errore)]);
}

void registro::scrivi(const prova& p, std::uint64_t id) const {
    // The levels compare in the order they are declared, errore < info < debug. A ping needs
    // debug, so at info it is skipped, while a download passes; at errore both are skipped. The
    // test comes first so that a skipped line costs no formatting.
    const bool minuto = p.verso == versoProva::ping || p.verso == versoProva::web;
    if (livello_ < (minuto ? livelloLog::debug : livelloLog::info)) {
        return;
    }
    const auto adesso = std::chrono::system_clock::now();
    accoda(formato_ == formatoLog::json ? jsonProva(p, id, adesso) : rigaProva(p, adesso));
}

void registro::scrivi(const rifiuto& r, std::uint64_t id) const {
    if (livello_ < livelloLog::info) {
        return;
    }
    const auto adesso = std::chrono::system_clock::now();
    accoda(formato_ == formatoLog::json ? jsonRifiuto(r, id, adesso) : rigaRifiuto(r, adesso));
}

void registro::scrivi(const sbaglio& s, std::uint64_t id) const {
    if (livello_ < livelloLog::info) {
        return;
    }
    const auto adesso = std::chrono::system_clock::now();
    accoda(formato_ == formatoLog::json ? jsonSbaglio(s, id, adesso) : rigaSbaglio(s, adesso));
}

// The lambda captures the parameter, not this: scrittore_ is the first member to be initialised
// and starts its thread at once, when formato_ has no value yet.
registro::registro(int descrittore, formatoLog formato, livelloLog livello)
    : scrittore_(std::make_unique<scrittoreLog>(
          descrittore, [formato](std::string_view testo) { return propria(formato, testo); })),
      formato_(formato),
      livello_(livello) {}

// Defined here because the header only declares scrittoreLog, and unique_ptr needs the complete
// type to delete it. Destruction waits for the writer's thread to finish.
registro::~registro() = default;

// propria already ends the line, so this goes straight to the writer; the private accoda would add
// a second newline and leave an empty line.
void registro::messaggio(std::string_view testo) const {
    scrittore_->accoda(propria(formato_, testo));
}

void registro::accoda(std::string riga) const {
    riga += '\n';
    scrittore_->accoda(std::move(riga));
}

std::uint64_t registro::righePerse() const {
    return scrittore_->perse();
}

}  // namespace zorarezo::server
