/*
 * Counts what the server's sessions do and turns the counts into a Prometheus text page. Sessions
 * call the small methods of metriche from their own threads, and these add to atomics indexed by
 * kind, direction, ending or reason; conclusa also feeds the duration and rate histograms. For a
 * scrape, leggiProcesso takes figures from /proc, and testo prints them after the counters through
 * the local class scrittore. No lock ties the counters together, so a page can show one number
 * already raised and a related one not yet.
 */
#include "server/stato/metriche.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zorarezo::server {
namespace {

// Seconds, from a quick exchange to past the longest test the server allows by default.
constexpr std::array<double, 11> LimitiDurata{0.01, 0.1, 0.5, 1, 2, 5, 10, 15, 30, 60, 120};
// Bytes per second at 1, 10, 100, 500 Mbit/s and 1, 10, 100 Gbit/s.
constexpr std::array<double, 7> LimitiVelocita{1.25e5, 1.25e6, 1.25e7, 6.25e7,
                                               1.25e8, 1.25e9, 1.25e10};

// Which kind and direction pairs get a series in testo. HTTP and HTTPS take every direction but
// echo, TCP only transfers, UDP transfers and echo. conclusa does not ask, so a pair refused here
// would be counted but not printed. A new kind needs a case, or it falls through to false and its
// series stay out of the page.
constexpr bool coppiaValida(std::size_t g, std::size_t v) {
    const auto verso = static_cast<versoProva>(v);
    switch (static_cast<genereProva>(g)) {
        case genereProva::http:
        case genereProva::https:
            return verso != versoProva::echo;
        case genereProva::tcp:
            return trasferimento(verso);
        case genereProva::udp:
            return trasferimento(verso) || verso == versoProva::echo;
    }
    return false;
}

// Relaxed order is enough: the addition is still atomic, so no count is lost between threads, and
// no other data is published through a counter.
void aggiungi(std::atomic<std::uint64_t>& c, std::uint64_t n = 1) {
    c.fetch_add(n, std::memory_order_relaxed);
}

std::uint64_t leggi(const std::atomic<std::uint64_t>& c) {
    return c.load(std::memory_order_relaxed);
}

// Prometheus reads a number in Go's float syntax; %.17g round-trips any double.
std::string numero(double v) {
    // The longest %.17g result is 24 characters (sign, 17 digits, point, and an exponent such as
    // e-308), so 32 leaves room for the final null. The limit 0.1 comes out as
    // 0.10000000000000001, which parses back to the same double.
    char testo[32];
    std::snprintf(testo, sizeof testo, "%.17g", v);
    return testo;
}

// Builds the page in order of calls: famiglia must come before the samples of its family, and
// these must follow together, as the text format wants. Label values are written without escaping,
// so they must hold no quote, backslash or newline; here they come from fixed name tables and from
// numero.
class scrittore {
  public:
    void famiglia(std::string_view nome, std::string_view tipo, std::string_view aiuto) {
        s_ << "# HELP " << nome << ' ' << aiuto << "\n# TYPE " << nome << ' ' << tipo << '\n';
    }
    template <class V>
    void campione(std::string_view nome, std::string_view etichette, V valore) {
        s_ << nome;
        if (!etichette.empty()) {
            s_ << '{' << etichette << '}';
        }
        // A stream prints a double with six significant digits by default, so 1234567.0 would
        // become 1.23457e+06; doubles therefore go through numero, while integers are printed
        // whole.
        if constexpr (std::is_floating_point_v<V>) {
            s_ << ' ' << numero(valore) << '\n';
        } else {
            s_ << ' ' << valore << '\n';
        }
    }
    void istogrammi(std::string_view nome, std::string_view aiuto,
                    const std::array<istogramma, Generi>& h) {
        famiglia(nome, "histogram", aiuto);
        for (std::size_t g = 0; g < Generi; ++g) {
            const std::string genere = "kind=\"" + std::string(NomiGenere[g]) + "\"";
            // One copy of the counts serves the buckets, +Inf and _count, so +Inf and _count agree
            // even while sessions add observations. The sum is read later and on its own, so it
            // may include an observation the counts do not.
            const auto c = h[g].cumulati();
            const auto limiti = h[g].limiti();
            for (std::size_t i = 0; i < limiti.size(); ++i) {
                campione(std::string(nome) + "_bucket",
                         genere + ",le=\"" + numero(limiti[i]) + "\"", c[i]);
            }
            campione(std::string(nome) + "_bucket", genere + ",le=\"+Inf\"", c[limiti.size()]);
            campione(std::string(nome) + "_sum", genere, h[g].somma());
            campione(std::string(nome) + "_count", genere, c[limiti.size()]);
        }
    }
    std::string testo() const { return s_.str(); }

  private:
    std::ostringstream s_;
};

std::string etichetta(std::string_view nome, std::string_view valore) {
    return std::string(nome) + "=\"" + std::string(valore) + "\"";
}

}  // namespace

// The limits must be in ascending order, since osserva searches them by halves. They are copied,
// so the caller's array need not outlive the histogram, and any beyond the first LimitiMassimi
// (12) are left out; the two lists used here have 11 and 7.
istogramma::istogramma(std::span<const double> limiti)
    : quanti_(std::min(limiti.size(), LimitiMassimi)) {
    std::copy_n(limiti.begin(), quanti_, limiti_.begin());
}

void istogramma::osserva(double valore) {
    const auto fine = limiti_.begin() + static_cast<std::ptrdiff_t>(quanti_);
    // lower_bound finds the first limit not below the value, so a value equal to a limit falls in
    // that limit's bucket, as "le" requires. With the duration limits, 0.5 s goes to index 2, 0.7
    // s to index 3 (limit 1), and 200 s to index 11, the slot past the last limit; conteggi_ has
    // one element more than limiti_ for that case.
    const auto i =
        static_cast<std::size_t>(std::lower_bound(limiti_.begin(), fine, valore) - limiti_.begin());
    conteggi_[i].fetch_add(1, std::memory_order_relaxed);
    somma_.fetch_add(valore, std::memory_order_relaxed);
}

std::array<std::uint64_t, istogramma::LimitiMassimi + 1> istogramma::cumulati() const {
    std::array<std::uint64_t, LimitiMassimi + 1> c{};
    std::uint64_t totale = 0;
    // The loop includes quanti_, the slot for values above every limit, so c[quanti_] is the
    // total. With two limits, counts of 2, 0 and 3 become 2, 2 and 5. Slots past quanti_ stay zero
    // and are not printed.
    for (std::size_t i = 0; i <= quanti_; ++i) {
        totale += conteggi_[i].load(std::memory_order_relaxed);
        c[i] = totale;
    }
    return c;
}

datiProcesso leggiProcesso(std::chrono::system_clock::time_point avvio) {
    datiProcesso d;
    d.avvioUnix = std::chrono::duration<double>(avvio.time_since_epoch()).count();
    if (DIR* cartella = ::opendir("/proc/self/fd")) {
        while (const dirent* voce = ::readdir(cartella)) {
            // Names starting with a dot are the directory's own two entries, not descriptors. If
            // opendir fails the count stays 0, which is why the subtraction below sits inside the
            // same block.
            d.descrittoriAperti += voce->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(cartella);
        d.descrittoriAperti -= 1;  // the one opendir itself holds
    }
    std::ifstream statm("/proc/self/statm");
    std::uint64_t totali = 0;
    std::uint64_t residenti = 0;
    if (statm >> totali >> residenti) {
        // The first two fields of statm are total and resident size in pages, hence the
        // multiplication by the page size. If either cannot be read, the field keeps its 0.
        d.memoriaResidente = residenti * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    return d;
}

// A histogram holds atomics and so cannot be copied or moved; each one is built in place, one per
// kind. With no default constructor to fall back on, a new kind does not compile until both lists
// get another entry.
metriche::metriche()
    : durate_{istogramma(LimitiDurata), istogramma(LimitiDurata), istogramma(LimitiDurata),
              istogramma(LimitiDurata)},
      velocita_{istogramma(LimitiVelocita), istogramma(LimitiVelocita), istogramma(LimitiVelocita),
                istogramma(LimitiVelocita)} {}

// Raises the gauge together with the counter, so each call needs exactly one fineInCorso later.
// resoconto::avviata makes that call from its destructor; conclusa leaves the gauge alone.
void metriche::avviata(genereProva g, versoProva v) {
    aggiungi(avviate_[indice(g)][indice(v)]);
    inCorso_.fetch_add(1, std::memory_order_relaxed);
}

void metriche::fineInCorso() {
    inCorso_.fetch_sub(1, std::memory_order_relaxed);
}

void metriche::conclusa(const prova& p) {
    const auto g = indice(p.genere);
    aggiungi(concluse_[g][indice(p.verso)][indice(p.fine)]);
    // Bytes are counted from the server's side: an upload is received, an echo is both received
    // and sent, and every other direction is sent.
    switch (p.verso) {
        case versoProva::upload:
            aggiungi(ricevuti_[g], p.byte);
            break;
        case versoProva::echo:  // an echo is the probe itself, back
            aggiungi(ricevuti_[g], p.byte);
            aggiungi(inviati_[g], p.byte);
            break;
        default:
            aggiungi(inviati_[g], p.byte);
            break;
    }
    if (trasferimento(p.verso)) {
        const double secondi = std::chrono::duration<double>(p.durata).count();
        durate_[g].osserva(secondi);
        // For example, 25,000,000 bytes in 2 s are 12,500,000 bytes per second, exactly the 100
        // Mbit/s limit, and fall in that bucket. A zero duration counts as rate 0, because an
        // infinity or NaN added to the sum would stay in it for good.
        velocita_[g].osserva(secondi > 0 ? static_cast<double>(p.byte) / secondi : 0.0);
    }
}

void metriche::rifiutata(genereProva g, motivoRifiuto m) {
    aggiungi(rifiutate_[indice(g)][indice(m)]);
}

void metriche::scartato(scartoUDP s) {
    // The enumerators run from 0 to 4 without gaps and serve directly as indices; their order must
    // match NomiScarto, and Scarti must grow with them.
    aggiungi(scarti_[static_cast<std::size_t>(s)]);
}

void metriche::strettaTLS(bool riuscita) {
    aggiungi(riuscita ? strette_ : stretteFallite_);
}

// A failed handshake goes to its own counter and never to sbagliate_. That table has two rows, for
// http and https, so the check on the index keeps other kinds from writing past it; their errors
// are not counted here.
void metriche::sbagliata(genereProva g, erroreRichiesta e) {
    if (e == erroreRichiesta::strettaTLS) {
        strettaTLS(false);
    } else if (indice(g) < sbagliate_.size()) {
        aggiungi(sbagliate_[indice(g)][indice(e)]);
    }
}

// Each family is written whole, header first and then its samples, before the next begins. Series
// are printed even at zero, so a rate can be computed from the first event on.
std::string metriche::testo(const datiProcesso& processo) const {
    scrittore s;
    s.famiglia("zorarezo_tests_started_total", "counter",
               "Transfers started (downloads and uploads; UDP uploads are counted when they end).");
    for (std::size_t g = 0; g < Generi; ++g) {
        for (std::size_t v = 0; v < Versi; ++v) {
            if (coppiaValida(g, v) && trasferimento(static_cast<versoProva>(v))) {
                s.campione(
                    "zorarezo_tests_started_total",
                    etichetta("kind", NomiGenere[g]) + "," + etichetta("direction", NomiVerso[v]),
                    leggi(avviate_[g][v]));
            }
        }
    }
    s.famiglia("zorarezo_tests_finished_total", "counter",
               "Tests and short exchanges finished, by how they ended.");
    for (std::size_t g = 0; g < Generi; ++g) {
        for (std::size_t v = 0; v < Versi; ++v) {
            if (!coppiaValida(g, v)) {
                continue;
            }
            for (std::size_t f = 0; f < Fini; ++f) {
                s.campione("zorarezo_tests_finished_total",
                           etichetta("kind", NomiGenere[g]) + "," +
                               etichetta("direction", NomiVerso[v]) + "," +
                               etichetta("end", NomiFine[f]),
                           leggi(concluse_[g][v][f]));
            }
        }
    }
    s.famiglia("zorarezo_tests_refused_total", "counter",
               "Connections and UDP downloads turned away, by the cap that refused them.");
    for (std::size_t g = 0; g < Generi; ++g) {
        for (std::size_t m = 0; m < Motivi; ++m) {
            s.campione("zorarezo_tests_refused_total",
                       etichetta("kind", NomiGenere[g]) + "," + etichetta("reason", NomiMotivo[m]),
                       leggi(rifiutate_[g][m]));
        }
    }
    s.famiglia("zorarezo_http_errors_total", "counter",
               "HTTP requests answered with an error: not found, or unreadable or unservable.");
    for (std::size_t g = 0; g < sbagliate_.size(); ++g) {
        // The failed handshake is left out of this list because sbagliata never stores it in the
        // table; it has a family of its own further down.
        for (auto e : {erroreRichiesta::nonTrovato, erroreRichiesta::malformata}) {
            s.campione(
                "zorarezo_http_errors_total",
                etichetta("kind", NomiGenere[g]) + "," + etichetta("error", NomiErrore[indice(e)]),
                leggi(sbagliate_[g][indice(e)]));
        }
    }
    s.famiglia("zorarezo_sent_bytes_total", "counter", "Payload bytes sent by finished tests.");
    for (std::size_t g = 0; g < Generi; ++g) {
        s.campione("zorarezo_sent_bytes_total", etichetta("kind", NomiGenere[g]),
                   leggi(inviati_[g]));
    }
    s.famiglia("zorarezo_received_bytes_total", "counter",
               "Payload bytes received by finished tests.");
    for (std::size_t g = 0; g < Generi; ++g) {
        s.campione("zorarezo_received_bytes_total", etichetta("kind", NomiGenere[g]),
                   leggi(ricevuti_[g]));
    }
    s.famiglia("zorarezo_tests_in_progress", "gauge", "Transfers running now.");
    // Empty labels make campione leave out the braces, so the line is just the name and the value.
    s.campione("zorarezo_tests_in_progress", "", inCorso());
    s.istogrammi("zorarezo_test_duration_seconds", "Duration of finished transfers.", durate_);
    s.istogrammi("zorarezo_test_rate_bytes_per_second", "Average rate of finished transfers.",
                 velocita_);
    s.famiglia("zorarezo_udp_datagrams_dropped_total", "counter",
               "UDP datagrams the raw port ignored or did not answer, by reason.");
    for (std::size_t i = 0; i < Scarti; ++i) {
        s.campione("zorarezo_udp_datagrams_dropped_total", etichetta("reason", NomiScarto[i]),
                   leggi(scarti_[i]));
    }
    s.famiglia("zorarezo_tls_handshakes_total", "counter", "TLS handshakes completed.");
    s.campione("zorarezo_tls_handshakes_total", "", leggi(strette_));
    s.famiglia("zorarezo_tls_handshake_failures_total", "counter", "TLS handshakes that failed.");
    s.campione("zorarezo_tls_handshake_failures_total", "", leggi(stretteFallite_));
    s.famiglia("zorarezo_log_lines_dropped_total", "counter",
               "Log lines dropped because standard error was not read fast enough.");
    s.campione("zorarezo_log_lines_dropped_total", "", processo.righeLogPerse);
    s.famiglia("process_open_fds", "gauge", "Open file descriptors.");
    s.campione("process_open_fds", "", processo.descrittoriAperti);
    s.famiglia("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    s.campione("process_resident_memory_bytes", "", processo.memoriaResidente);
    s.famiglia("process_start_time_seconds", "gauge",
               "Start time of the process since the Unix epoch in seconds.");
    s.campione("process_start_time_seconds", "", processo.avvioUnix);
    return s.testo();
}

}  // namespace zorarezo::server
