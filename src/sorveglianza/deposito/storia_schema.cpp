#include "sorveglianza/deposito/storia_schema.hpp"

#include <array>
#include <span>
#include <stdexcept>
#include <string_view>

namespace zorarezo::sorveglianza {
namespace {

// The steps are written once for both engines; {intero}, {reale} and {chiave} stand for
// the type words each engine had when the step was released, and those words are as
// frozen as the rest of the text.
struct parole {
    std::string_view intero;
    std::string_view reale;
    std::string_view chiave;
};

constexpr parole paroleSQLite{"INTEGER", "REAL", "INTEGER PRIMARY KEY"};
constexpr parole parolePostgres{"BIGINT", "DOUBLE PRECISION", "BIGSERIAL PRIMARY KEY"};

constexpr std::string_view versioneTesto =
    "CREATE TABLE IF NOT EXISTS versione_schema (versione {intero} NOT NULL)";

// Results, with a column for each key the client's record had then.
constexpr std::array<std::string_view, 3> passo1{
    "CREATE TABLE risultati (id {chiave}, istante {intero} NOT NULL, server TEXT NOT NULL, "
    "sonda TEXT NOT NULL, tipo TEXT NOT NULL, motivo TEXT NOT NULL, byte {intero} NOT NULL, "
    "altro_traffico {intero}, occupata {intero} NOT NULL, nodo TEXT, download_mbit {reale}, "
    "upload_mbit {reale}, latenza_min_ms {reale}, latenza_media_ms {reale}, "
    "latenza_p95_ms {reale}, jitter_ms {reale}, flussi {intero}, durata_s {intero}, "
    "byte_scaricati {intero}, byte_inviati {intero}, tuo_ip TEXT, modo TEXT, "
    "perdita_download_pct {reale}, perdita_upload_pct {reale}, jitter_udp_ms {reale}, "
    "quando TEXT, avvertenza TEXT, latenza_carico_download_ms {reale}, "
    "latenza_carico_download_p90_ms {reale}, latenza_carico_download_p99_ms {reale}, "
    "latenza_carico_upload_ms {reale}, latenza_carico_upload_p90_ms {reale}, "
    "latenza_carico_upload_p99_ms {reale}, rpm_download {intero}, rpm_upload {intero}, "
    "sonde_perse {intero}, voto_carico TEXT)",
    "CREATE INDEX risultati_istante ON risultati (istante)",
    "CREATE INDEX risultati_server ON risultati (server, istante)",
};

// Incidents, and the link from a result to the one open when it was stored.
constexpr std::array<std::string_view, 3> passo2{
    "CREATE TABLE incidenti (id {chiave}, server TEXT NOT NULL, sonda TEXT NOT NULL, "
    "tipo TEXT NOT NULL, testo TEXT NOT NULL, aperto {intero} NOT NULL, chiuso {intero})",
    "CREATE INDEX incidenti_aperto ON incidenti (aperto)",
    "ALTER TABLE risultati ADD COLUMN incidente {intero}",
};

// Keys the record gained: the grade per direction, the idle median, the fleet's choice.
constexpr std::array<std::string_view, 5> passo3{
    "ALTER TABLE risultati ADD COLUMN voto_carico_download TEXT",
    "ALTER TABLE risultati ADD COLUMN voto_carico_upload TEXT",
    "ALTER TABLE risultati ADD COLUMN latenza_riposo_mediana_ms {reale}",
    "ALTER TABLE risultati ADD COLUMN server_scelto TEXT",
    "ALTER TABLE risultati ADD COLUMN server_sondati {intero}",
};

constexpr std::array<std::span<const std::string_view>, 3> storia{passo1, passo2, passo3};

std::string nelleParole(std::string_view testo, const parole& p) {
    std::string o;
    while (!testo.empty()) {
        const auto inizio = testo.find('{');
        o += testo.substr(0, inizio);
        if (inizio == std::string_view::npos) break;
        const auto fine = testo.find('}', inizio);
        const auto nome = testo.substr(inizio + 1, fine - inizio - 1);
        if (nome == "intero") {
            o += p.intero;
        } else if (nome == "reale") {
            o += p.reale;
        } else if (nome == "chiave") {
            o += p.chiave;
        } else {
            throw std::logic_error("no type word {" + std::string(nome) + "}");
        }
        testo.remove_prefix(fine + 1);
    }
    return o;
}

const parole& paroleDi(motore m) {
    return m == motore::postgres ? parolePostgres : paroleSQLite;
}

}  // namespace

int versioneSchema() {
    return static_cast<int>(storia.size());
}

std::string tabellaVersione(motore m) {
    return nelleParole(versioneTesto, paroleDi(m));
}

std::vector<std::string> passoSchema(motore m, int versione) {
    if (versione < 1 || versione > versioneSchema()) {
        throw std::logic_error("no schema step " + std::to_string(versione));
    }
    std::vector<std::string> o;
    for (const auto testo : storia[static_cast<std::size_t>(versione - 1)]) {
        o.push_back(nelleParole(testo, paroleDi(m)));
    }
    return o;
}

}  // namespace zorarezo::sorveglianza
