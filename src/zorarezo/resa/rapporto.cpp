/*
 * Produces the human-readable report: a heading, lines for the individual stages and a closing
 * summary. Most functions build their text in a string and pass it to an uscita, while
 * rigaReattivita, noteInterruzione and avvertenza return text. riepilogo ties the record together
 * by printing the figures, then the load line and mode if present, then the notes. Nothing is kept
 * between calls; what is shown comes from the arguments alone.
 */
#include "zorarezo/resa/rapporto.hpp"

#include "zorarezo/base/stampa.hpp"

namespace zorarezo {

namespace {

// Written as escapes so the source reads the same whatever code page a compiler assumes.
constexpr std::string_view trattino = "\xE2\x80\x94";  // em dash
constexpr std::string_view punto = "\xC2\xB7";         // middle dot
constexpr std::string_view riga = "\xE2\x94\x80";      // box-drawing horizontal line

// The line character takes three bytes in UTF-8, so it is appended as a string 40 times; the
// string's count-and-char constructor could not repeat it.
std::string separatore() {
    std::string s = "  ";
    for (int i = 0; i < 40; ++i) s += riga;
    s += '\n';
    return s;
}

}  // namespace

// Whatever is neither "tcp" nor "udp" reads as HTTP, an empty mode included, which is why
// riepilogo checks for empty before calling.
std::string_view modoLeggibile(std::string_view modo) {
    if (modo == "tcp") return "direct TCP";
    if (modo == "udp") return "UDP at a fixed rate";
    // Names 443 whatever port the server URL carries: the point is that it goes where web
    // traffic goes.
    return "HTTP (over port 443)";
}

void intestazione(uscita& out, std::string_view server, std::int64_t flussi, std::int64_t secondi) {
    std::string titolo = "\n  Brenvik ";
    titolo += trattino;
    titolo += " line speed test\n";
    out.scrivi(titolo);

    std::string t = "  ";
    t += server;
    t += ' ';
    t += punto;
    t += ' ';
    t += std::to_string(flussi);
    t += " streams ";
    t += punto;
    t += ' ';
    t += std::to_string(secondi);
    t += " s per direction\n\n";
    out.scrivi(t);
}

void rigaScelta(uscita& out, std::string_view nome, std::string_view luogo, double latenza) {
    std::string t = "  chosen       ";
    t += nome;
    // An empty place drops its separator too, so no two dots end up side by side.
    if (!luogo.empty()) {
        t += " \xC2\xB7 ";
        t += luogo;
    }
    t += stampa(" \xC2\xB7 probe %.2f ms\n", latenza);
    out.scrivi(t);
}

void bloccoNodo(uscita& out, std::string_view nodo, std::string_view indirizzo) {
    std::string t = "  node         ";
    t += nodo;
    t += "\n  your address ";
    t += indirizzo;
    t += "\n\n";
    out.scrivi(t);
}

void rigaLatenza(uscita& out, double minima, double media, double p95, double jitter) {
    out.scrivi(
        stampa("  latency      %.2f ms (avg %.2f \xC2\xB7 95%% %.2f \xC2\xB7 jitter %.2f)\n\n",
               minima, media, p95, jitter));
}

void rigaIntestazioneUDP(uscita& out, std::int64_t banda) {
    out.scrivi("  UDP test at " + std::to_string(banda) +
               " Mbit/s: this looks at what gets lost, not at how much fits\n\n");
}

void rigaUDP(uscita& out, direzione d, double mbit, double perdita, std::uint64_t disordine,
             double jitter) {
    std::string t = "  ";
    t += testoDirezione(d);
    // Pads to eleven characters, the indent plus nine, so that the figures of both directions line
    // up. A longer name would be cut here rather than push the column.
    t.resize(2 + 9, ' ');  // both names are shorter than nine characters
    t += ' ';
    t += formatta(mbit);
    t += stampa(" \xC2\xB7 loss %.2f%% \xC2\xB7 out of order ", perdita);
    t += std::to_string(disordine);
    // The count of datagrams out of order is added with to_string between two stampa calls, which
    // avoids matching a printf conversion to its 64-bit type.
    t += stampa(" \xC2\xB7 jitter %.2f ms\n", jitter);
    out.scrivi(t);
}

void riepilogo(uscita& out, const risultato& r) {
    const std::string linea = separatore();
    out.scrivi("\n" + linea);
    // Both directions are always shown; one that was not measured reads 0.0 Mbit/s.
    out.scrivi("  download   " + formatta(r.Download) + "\n");
    out.scrivi("  upload     " + formatta(r.Upload) + "\n");
    out.scrivi(stampa("  latency    %.2f ms min \xC2\xB7 %.2f ms 95%% \xC2\xB7 jitter %.2f ms\n",
                      r.LatenzaMin, r.LatenzaP95, r.Jitter));
    // One loaded direction is enough for the line; rigaReattivita leaves out the missing one.
    if (r.CaricoGiu || r.CaricoSu) out.scrivi(rigaReattivita(r));
    if (!r.Modo.empty()) {
        std::string t = "  mode       ";
        t += modoLeggibile(r.Modo);
        t += '\n';
        out.scrivi(t);
    }
    out.scrivi(linea);
    // The stored advisory comes before the interruption notes, which are worked out from the
    // record at this point. Both use the same "note:" prefix.
    if (!r.Avvertenza.empty()) out.scrivi("  note: " + r.Avvertenza + "\n");
    for (const auto& nota : noteInterruzione(r)) out.scrivi("  note: " + nota + "\n");
    out.scrivi("\n");
}

std::vector<std::string> noteInterruzione(const risultato& r) {
    std::vector<std::string> note;
    for (const auto& i : r.Interrotte) {
        const std::string cosa(testoDirezione(i.d));
        note.push_back(
            (i.dopo ? stampa("the server broke off the %s after %.1f s", cosa.c_str(), *i.dopo)
                    : "no datagram of the " + cosa + " arrived") +
            ": this is not a measurement of the line");
    }
    return note;
}

void rigaCarico(uscita& out, const figureCarico& f) {
    std::string t = "  loaded       ";
    // Without answers the median, percentiles and increase are left out, but the grade and the
    // lost count below are still printed.
    if (f.risposte) {
        t += stampa("%.2f ms (90%% %.2f \xC2\xB7 99%% %.2f) \xC2\xB7 %+.2f ms over idle", f.mediana,
                    f.p90, f.p99, f.aumento);
    } else {
        t += "no probe answered";
    }
    // The std::string temporary gives %s a terminated text and lives until the call returns; the
    // casts make the counts match %lld.
    t += stampa(" \xC2\xB7 grade %s \xC2\xB7 lost %lld of %lld\n",
                std::string(testoVoto(f.v)).c_str(), static_cast<long long>(f.perse),
                static_cast<long long>(f.inviate));
    out.scrivi(t);
}

std::string rigaReattivita(const risultato& r) {
    std::string t = "  responsiveness";
    const auto parte = [&](std::string_view nome, const std::optional<figureCarico>& f) {
        if (!f) return;
        // The heading is exactly 16 characters, so a longer t means a direction has already been
        // added and needs a dot; the first gets only a space.
        t += t.size() > 16 ? " \xC2\xB7 " : " ";
        t += nome;
        // A rate of zero or less is shown in words, since "0 RPM" would read like a measured
        // value.
        t += f->rpm > 0 ? stampa(" %.0f RPM", f->rpm) : std::string(" no RPM");
    };
    parte("download", r.CaricoGiu);
    parte("upload", r.CaricoSu);
    if (const auto v = votoCarico(r)) {
        t += " \xC2\xB7 grade ";
        t += testoVoto(*v);
    }
    t += '\n';
    return t;
}

// Gives the worse grade of the directions measured under load. The first one present sets it and
// the second is merged through peggiore; with neither the result stays empty, and rigaReattivita
// then prints no grade.
std::optional<voto> votoCarico(const risultato& r) {
    std::optional<voto> v;
    for (const auto& f : {r.CaricoGiu, r.CaricoSu}) {
        if (f) v = v ? peggiore(*v, f->v) : f->v;
    }
    return v;
}

// Returns at most one note, or an empty string when neither condition holds; riepilogo prints no
// line for an empty advisory.
std::string avvertenza(const risultato& r, std::int64_t processori) {
    std::string nota;
    // One processor is taken to carry at most 2000 Mbit/s of download; upload is not
    // looked at.
    if (r.Download > 0 && r.Download / 2000 > static_cast<double>(processori)) {
        // With 4 processors, 8000 Mbit/s gives exactly 4 and stays silent, while 8400 gives 4.2
        // and sets the note.
        nota = "this computer may be the limit: few CPU cores for this speed";
    }
    // Checked second on purpose: a jittery wireless hop explains a poor result better
    // than the processor does, so this note replaces the other.
    if (r.LatenzaMin > 0 && r.Jitter > 2 && r.Jitter > r.LatenzaMin / 2) {
        // Jitter must pass both limits: 2.5 ms against 3 ms of latency exceeds 2 and 1.5, so the
        // note appears; 4 ms against 10 ms stays under 5 and does not. The fixed 2 ms floor keeps
        // very short lines, where half the latency is tiny, from setting it off.
        nota = stampa(
            "jitter %.1f ms against %.1f ms of latency: this looks like Wi-Fi. Use a cable to "
            "measure the line itself",
            r.Jitter, r.LatenzaMin);
    }
    return nota;
}

}  // namespace zorarezo
