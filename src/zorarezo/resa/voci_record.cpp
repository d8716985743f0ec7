/*
 * Turns a result record into an ordered list of key and value pairs, driven by one constant table.
 * Each table row pairs a key with a function that reads the record and gives either a value or
 * nullopt, and the helpers above the table hold the rules for leaving a key out. vociRecord first
 * checks that the record's floats are finite, then walks the table from top to bottom and keeps
 * what is present. The entries it returns point back into the table, as does the lookup by name,
 * so keys can be compared by address.
 */
#include "zorarezo/resa/voci_record.hpp"

#include <array>
#include <cmath>
#include <initializer_list>

namespace zorarezo {
namespace {

using facoltativo = std::optional<valoreVoce>;

// Loaded figures exist for a direction that was measured and had a probe answered.
const figureCarico* caricoMisurato(const std::optional<figureCarico>& f) {
    // The pointer leads into the caller's optional, so it is good only as long as the record is.
    // Figures that are there but have no answered probe give null, just like figures that are
    // missing.
    return f && f->risposte ? &*f : nullptr;
}

// The member pointer is a template argument, not a parameter, so that each instance has the plain
// signature a table row stores: caricoGiu<&figureCarico::p90> takes a record and nothing else.
template <double figureCarico::*campo>
facoltativo caricoGiu(const risultato& r) {
    if (const auto* f = caricoMisurato(r.CaricoGiu)) return f->*campo;
    return std::nullopt;
}

// The upload twin of caricoGiu, with the same rule: no answered probe, no key.
template <double figureCarico::*campo>
facoltativo caricoSu(const risultato& r) {
    if (const auto* f = caricoMisurato(r.CaricoSu)) return f->*campo;
    return std::nullopt;
}

// RPM is left out where the channel's probes did not give every component of it.
facoltativo rpmDi(const std::optional<figureCarico>& c) {
    const auto* f = caricoMisurato(c);
    // Rounded to the nearest whole number, halves away from zero: 812.5 gives 813. The explicit
    // std::int64_t picks the integer alternative of the variant, which the row's kind, intero,
    // promises.
    if (f && f->rpm > 0) return std::int64_t{std::llround(f->rpm)};
    return std::nullopt;
}

// The grades and what they were given from exist only where some direction was graded.
facoltativo sondePerse(const risultato& r) {
    if (!votoCarico(r)) return std::nullopt;
    // The sum covers both directions, and one without figures adds nothing: 3 lost in download and
    // no upload figures give 3. Losses count even for a direction in which no probe was answered.
    std::int64_t perse = 0;
    for (const auto& f : {r.CaricoGiu, r.CaricoSu}) perse += f ? f->perse : 0;
    return perse;
}

// Needs both a grade for the run and figures for this direction, so a run that loaded only the
// download carries voto_carico_download and no upload grade. The text is copied into a
// std::string, the type the variant holds.
facoltativo votoDirezione(const risultato& r, const std::optional<figureCarico>& f) {
    if (!votoCarico(r) || !f) return std::nullopt;
    return std::string(testoVoto(f->v));
}

// One idle median stands for the whole run: the download's figures supply it when they exist,
// otherwise the upload's. The dereference rests on votoCarico giving nullopt when neither
// direction has figures; the check before it must stay first.
facoltativo riposo(const risultato& r) {
    if (!votoCarico(r)) return std::nullopt;
    const auto& misurata = r.CaricoGiu ? r.CaricoGiu : r.CaricoSu;
    return misurata->riposo;
}

// The HTTP probes answered only after a resend, already counted among the lost ones: a key
// per direction whose probes could tell.
facoltativo ritrasmesse(const std::optional<figureCarico>& f) {
    // Two levels of absence: no figures for the direction, or figures whose probes could not tell.
    // A count of 0 is a value and keeps its key.
    if (f && f->ritrasmesse) return std::int64_t{*f->ritrasmesse};
    return std::nullopt;
}

// Joins the broken-off directions with commas in the order they ran, with no comma before the
// first or after the last. An empty list leaves the key out instead of writing an empty text.
facoltativo interrotte(const risultato& r) {
    if (r.Interrotte.empty()) return std::nullopt;
    std::string direzioni;
    for (const auto& i : r.Interrotte) {
        if (!direzioni.empty()) direzioni += ',';
        direzioni += testoDirezione(i.d);
    }
    return direzioni;
}

// Zero stands for absence here, so a loss of exactly 0 percent leaves its key out as well. NaN
// differs from 0 and would pass, but vociRecord has refused such a record by then.
facoltativo seNonZero(double x) {
    if (x != 0) return x;
    return std::nullopt;
}

// The text counterpart of seNonZero: an empty string means the key is left out.
facoltativo seNonVuoto(const std::string& s) {
    if (!s.empty()) return s;
    return std::nullopt;
}

using enum genereVoce;

// Row order is the order of the written record. The kind in a row must agree with the variant
// alternative its function returns, since nothing here checks one against the other. The lambdas
// capture nothing, so they convert to the function pointer in chiaveRecord; those returning a bare
// field name facoltativo as their return type because the pointer types would not match otherwise.
// The array's length follows from the rows.
constexpr std::array tabella{
    chiaveRecord{"nodo", testo, [](const risultato& r) -> facoltativo { return r.Nodo; }},
    chiaveRecord{"download_mbit", numero,
                 [](const risultato& r) -> facoltativo { return r.Download; }},
    chiaveRecord{"upload_mbit", numero, [](const risultato& r) -> facoltativo { return r.Upload; }},
    chiaveRecord{"latenza_min_ms", numero,
                 [](const risultato& r) -> facoltativo { return r.LatenzaMin; }},
    chiaveRecord{"latenza_media_ms", numero,
                 [](const risultato& r) -> facoltativo { return r.LatenzaMed; }},
    chiaveRecord{"latenza_p95_ms", numero,
                 [](const risultato& r) -> facoltativo { return r.LatenzaP95; }},
    chiaveRecord{"jitter_ms", numero, [](const risultato& r) -> facoltativo { return r.Jitter; }},
    chiaveRecord{"flussi", intero, [](const risultato& r) -> facoltativo { return r.Flussi; }},
    chiaveRecord{"durata_s", intero, [](const risultato& r) -> facoltativo { return r.Durata; }},
    chiaveRecord{"byte_scaricati", intero,
                 [](const risultato& r) -> facoltativo { return r.ByteGiu; }},
    chiaveRecord{"byte_inviati", intero,
                 [](const risultato& r) -> facoltativo { return r.ByteSu; }},
    chiaveRecord{"tuo_ip", testo, [](const risultato& r) -> facoltativo { return r.TuoIP; }},
    chiaveRecord{"modo", testo, [](const risultato& r) -> facoltativo { return r.Modo; }},
    // The UDP figures exist only in the UDP test.
    chiaveRecord{"perdita_download_pct", numero,
                 [](const risultato& r) { return seNonZero(r.PerditaGiu); }},
    chiaveRecord{"perdita_upload_pct", numero,
                 [](const risultato& r) { return seNonZero(r.PerditaSu); }},
    chiaveRecord{"jitter_udp_ms", numero,
                 [](const risultato& r) { return seNonZero(r.JitterUDP); }},
    chiaveRecord{"quando", testo, [](const risultato& r) -> facoltativo { return r.Quando; }},
    chiaveRecord{"avvertenza", testo, [](const risultato& r) { return seNonVuoto(r.Avvertenza); }},
    // Latency under load, after every other figure.
    chiaveRecord{"latenza_carico_download_ms", numero, caricoGiu<&figureCarico::mediana>},
    chiaveRecord{"latenza_carico_download_p90_ms", numero, caricoGiu<&figureCarico::p90>},
    chiaveRecord{"latenza_carico_download_p99_ms", numero, caricoGiu<&figureCarico::p99>},
    chiaveRecord{"latenza_carico_upload_ms", numero, caricoSu<&figureCarico::mediana>},
    chiaveRecord{"latenza_carico_upload_p90_ms", numero, caricoSu<&figureCarico::p90>},
    chiaveRecord{"latenza_carico_upload_p99_ms", numero, caricoSu<&figureCarico::p99>},
    chiaveRecord{"rpm_download", intero, [](const risultato& r) { return rpmDi(r.CaricoGiu); }},
    chiaveRecord{"rpm_upload", intero, [](const risultato& r) { return rpmDi(r.CaricoSu); }},
    chiaveRecord{"sonde_perse", intero, sondePerse},
    chiaveRecord{"voto_carico", testo,
                 [](const risultato& r) -> facoltativo {
                     if (const auto v = votoCarico(r)) return std::string(testoVoto(*v));
                     return std::nullopt;
                 }},
    // What each grade was given from, so that a check can grade the same figures itself.
    chiaveRecord{"voto_carico_download", testo,
                 [](const risultato& r) { return votoDirezione(r, r.CaricoGiu); }},
    chiaveRecord{"voto_carico_upload", testo,
                 [](const risultato& r) { return votoDirezione(r, r.CaricoSu); }},
    chiaveRecord{"latenza_riposo_mediana_ms", numero, riposo},
    // Only in a run that chose its server from a fleet list.
    chiaveRecord{"server_scelto", testo,
                 [](const risultato& r) { return seNonVuoto(r.ServerScelto); }},
    chiaveRecord{"server_sondati", intero,
                 [](const risultato& r) -> facoltativo {
                     // Presence hangs on the chosen server, not on the count, so a count of 0 is
                     // still written when a server was chosen.
                     if (r.ServerScelto.empty()) return std::nullopt;
                     return r.ServerSondati;
                 }},
    chiaveRecord{"sonde_ritrasmesse_download", intero,
                 [](const risultato& r) { return ritrasmesse(r.CaricoGiu); }},
    chiaveRecord{"sonde_ritrasmesse_upload", intero,
                 [](const risultato& r) { return ritrasmesse(r.CaricoSu); }},
    chiaveRecord{"interrotto", testo, interrotte},
};

// Looks at the floats themselves, not at the keys that would be written: a NaN in the figures of a
// direction without an answered probe still refuses the record, although its latency keys would be
// left out.
bool tuttoFinito(const risultato& r) {
    for (double v : {r.Download, r.Upload, r.LatenzaMin, r.LatenzaMed, r.LatenzaP95, r.Jitter,
                     r.PerditaGiu, r.PerditaSu, r.JitterUDP}) {
        if (!std::isfinite(v)) return false;
    }
    for (const auto& f : {r.CaricoGiu, r.CaricoSu}) {
        if (!f) continue;
        for (double v : {f->mediana, f->p90, f->p99, f->rpm, f->riposo}) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

}  // namespace

// The table lives as long as the program, so the span and pointers into it stay good.
std::span<const chiaveRecord> chiaviRecord() {
    return tabella;
}

// A linear search for the exact spelling, case included; an unknown name gives nullptr.
const chiaveRecord* cercaChiaveRecord(std::string_view nome) {
    for (const auto& c : tabella) {
        if (c.nome == nome) return &c;
    }
    return nullptr;
}

std::optional<std::vector<voceRecord>> vociRecord(const risultato& r) {
    // Checked before anything is collected, so a caller gets the whole record or nothing.
    if (!tuttoFinito(r)) return std::nullopt;
    std::vector<voceRecord> o;
    o.reserve(tabella.size());
    for (const auto& c : tabella) {
        // Absent keys are skipped without a placeholder, so a position in the result says nothing
        // about the position in the table; the stored pointer does.
        if (auto v = c.valore(r)) o.push_back({&c, std::move(*v)});
    }
    return o;
}

}  // namespace zorarezo
