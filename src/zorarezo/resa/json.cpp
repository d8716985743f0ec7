#include "zorarezo/resa/json.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "zorarezo/base/utf8.hpp"

namespace zorarezo {

namespace {

void escapeU(std::string& o, unsigned char c) {
    static constexpr char esadecimali[] = "0123456789abcdef";
    o += "\\u00";
    o += esadecimali[c >> 4];
    o += esadecimali[c & 0xF];
}

}  // namespace

std::string numeroJSON(double x) {
    if (!std::isfinite(x)) return "null";
    if (x == 0) return "0";  // also -0

    // Scientific form without a precision gives the shortest round-trip digits; only the
    // layout is ours to do.
    char buffer[32];
    const auto fine =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string_view t(buffer, static_cast<std::size_t>(fine - buffer));

    std::string o;
    if (t.front() == '-') {
        o += '-';
        t.remove_prefix(1);
    }
    const std::size_t e = t.find('e');
    std::string cifre(1, t[0]);
    if (e > 1) cifre.append(t.substr(2, e - 2));  // skip the point
    int esponente = 0;
    std::string_view testoEsponente = t.substr(e + 1);
    const bool negativo = testoEsponente.front() == '-';
    testoEsponente.remove_prefix(1);  // to_chars always writes a sign here
    std::from_chars(testoEsponente.data(), testoEsponente.data() + testoEsponente.size(),
                    esponente);
    if (negativo) esponente = -esponente;

    const int k = static_cast<int>(cifre.size());
    const int n = esponente + 1;  // position of the decimal point after the first digit
    if (k <= n && n <= 21) {
        o += cifre;
        o.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        o.append(cifre, 0, static_cast<std::size_t>(n));
        o += '.';
        o.append(cifre, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        o += "0.";
        o.append(static_cast<std::size_t>(-n), '0');
        o += cifre;
    } else {
        o += cifre[0];
        if (k > 1) {
            o += '.';
            o.append(cifre, 1);
        }
        o += 'e';
        o += n - 1 < 0 ? '-' : '+';
        o += std::to_string(std::abs(n - 1));
    }
    return o;
}

std::string testoJSON(std::string_view s) {
    std::string o;
    o.reserve(s.size() + 2);
    o += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    o += "\\\"";
                    break;
                case '\\':
                    o += "\\\\";
                    break;
                case '\b':
                    o += "\\b";
                    break;
                case '\f':
                    o += "\\f";
                    break;
                case '\n':
                    o += "\\n";
                    break;
                case '\r':
                    o += "\\r";
                    break;
                case '\t':
                    o += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    escapeU(o, c);
                    break;
                default:
                    if (c < 0x20) {
                        escapeU(o, c);
                    } else {
                        o += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t n = sequenzaUTF8(s.substr(i));
        if (n == 0) {
            // One replacement per bad byte; what follows it is decoded afresh.
            o += "\\ufffd";
            ++i;
            continue;
        }
        const auto ultimo = static_cast<unsigned char>(s[i + n - 1]);
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (ultimo == 0xA8 || ultimo == 0xA9)) {
            // Line and paragraph separators end a JavaScript string literal.
            o += ultimo == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            o.append(s, i, n);
        }
        i += n;
    }
    o += '"';
    return o;
}

namespace {

// Latency under load, after every other key. A direction that was not measured has no
// keys, one whose probes all got lost has no figures, and RPM is left out where the
// channel's probes did not give every component of it.
template <class Chiave>
void carico(const risultato& r, Chiave&& chiave) {
    const auto figure = [&](const std::optional<figureCarico>& f, std::string_view nome) {
        if (!f || !f->risposte) return;
        const std::string base = "latenza_carico_" + std::string(nome);
        chiave(base + "_ms") += numeroJSON(f->mediana);
        chiave(base + "_p90_ms") += numeroJSON(f->p90);
        chiave(base + "_p99_ms") += numeroJSON(f->p99);
    };
    figure(r.CaricoGiu, "download");
    figure(r.CaricoSu, "upload");
    const auto giri = [&](const std::optional<figureCarico>& f, std::string_view nome) {
        if (f && f->risposte && f->rpm > 0) {
            chiave("rpm_" + std::string(nome)) += std::to_string(std::llround(f->rpm));
        }
    };
    giri(r.CaricoGiu, "download");
    giri(r.CaricoSu, "upload");
    const auto v = votoCarico(r);
    if (!v) return;
    std::int64_t perse = 0;
    for (const auto& f : {r.CaricoGiu, r.CaricoSu}) perse += f ? f->perse : 0;
    chiave("sonde_perse") += std::to_string(perse);
    chiave("voto_carico") += testoJSON(testoVoto(*v));
    // What each grade was given from, so that a check can grade the same figures itself.
    for (const auto& [f, nome] : {std::pair{&r.CaricoGiu, "download"}, {&r.CaricoSu, "upload"}}) {
        if (*f) chiave("voto_carico_" + std::string(nome)) += testoJSON(testoVoto((*f)->v));
    }
    const auto& misurata = r.CaricoGiu ? r.CaricoGiu : r.CaricoSu;
    chiave("latenza_riposo_mediana_ms") += numeroJSON(misurata->riposo);
}

// The HTTP probes answered only after a resend, already in sonde_perse: a key per direction
// whose probes could tell, so that a line losing its probes' answers is not taken for one
// that merely loses probes.
template <class Chiave>
void ritrasmesse(const risultato& r, Chiave&& chiave) {
    for (const auto& [f, nome] : {std::pair{&r.CaricoGiu, "download"}, {&r.CaricoSu, "upload"}}) {
        if (*f && (*f)->ritrasmesse) {
            chiave("sonde_ritrasmesse_" + std::string(nome)) += std::to_string(*(*f)->ritrasmesse);
        }
    }
}

}  // namespace

std::optional<std::string> jsonRisultato(const risultato& r) {
    for (double v : {r.Download, r.Upload, r.LatenzaMin, r.LatenzaMed, r.LatenzaP95, r.Jitter,
                     r.PerditaGiu, r.PerditaSu, r.JitterUDP}) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    for (const auto& f : {r.CaricoGiu, r.CaricoSu}) {
        if (!f) continue;
        for (double v : {f->mediana, f->p90, f->p99, f->rpm, f->riposo}) {
            if (!std::isfinite(v)) return std::nullopt;
        }
    }

    std::string o = "{";
    auto chiave = [&o](std::string_view nome) -> std::string& {
        if (o.size() > 1) o += ',';
        o += '"';
        o += nome;  // keys are plain ASCII
        o += "\":";
        return o;
    };
    auto testo = [&](std::string_view nome, std::string_view v) {
        chiave(nome);
        o += testoJSON(v);
    };
    auto numero = [&](std::string_view nome, double v) {
        chiave(nome);
        o += numeroJSON(v);
    };
    auto intero = [&](std::string_view nome, std::int64_t v) {
        chiave(nome);
        o += std::to_string(v);
    };

    testo("nodo", r.Nodo);
    numero("download_mbit", r.Download);
    numero("upload_mbit", r.Upload);
    numero("latenza_min_ms", r.LatenzaMin);
    numero("latenza_media_ms", r.LatenzaMed);
    numero("latenza_p95_ms", r.LatenzaP95);
    numero("jitter_ms", r.Jitter);
    intero("flussi", r.Flussi);
    intero("durata_s", r.Durata);
    intero("byte_scaricati", r.ByteGiu);
    intero("byte_inviati", r.ByteSu);
    testo("tuo_ip", r.TuoIP);
    testo("modo", r.Modo);
    // The UDP figures and the note exist only in some runs; a program reading the record
    // tells "not measured" by the missing key.
    if (r.PerditaGiu != 0) numero("perdita_download_pct", r.PerditaGiu);
    if (r.PerditaSu != 0) numero("perdita_upload_pct", r.PerditaSu);
    if (r.JitterUDP != 0) numero("jitter_udp_ms", r.JitterUDP);
    testo("quando", r.Quando);
    if (!r.Avvertenza.empty()) testo("avvertenza", r.Avvertenza);
    carico(r, chiave);
    if (!r.ServerScelto.empty()) {
        testo("server_scelto", r.ServerScelto);
        intero("server_sondati", r.ServerSondati);
    }
    ritrasmesse(r, chiave);
    if (!r.Interrotte.empty()) {
        std::string direzioni;
        for (const auto& i : r.Interrotte) {
            if (!direzioni.empty()) direzioni += ',';
            direzioni += testoDirezione(i.d);
        }
        testo("interrotto", direzioni);
    }
    o += "}\n";
    return o;
}

void scriviJSON(uscita& out, const risultato& r) {
    if (const auto riga = jsonRisultato(r)) out.scrivi(*riga);
}

}  // namespace zorarezo
