/*
 * Keeps writes for the database in one queue and sends them from the front. Each change is queued
 * by accoda, then svuota passes operations to scrivi until one fails; that one stays at the front
 * for the next call. scrivi also fills reali_, through which later operations find the real id of
 * an incident.
 */
#include "sorveglianza/deposito/coda_archivio.hpp"

namespace zorarezo::sorveglianza {

std::optional<std::int64_t> codaArchivio::risolvi(std::int64_t id) const {
    if (id >= 0) return id;
    const auto i = reali_.find(id);
    if (i == reali_.end()) return std::nullopt;
    return i->second;
}

std::int64_t codaArchivio::byteDal(istante inizio) const {
    std::int64_t n = 0;
    for (const auto& o : attesa_) {
        if (const auto* v = std::get_if<voceArchivio>(&o); v && v->quando >= inizio) n += v->byte;
    }
    return n;
}

std::int64_t codaArchivio::perseDaUltimaVolta() {
    // Reading resets the count, so a loss is reported once.
    return std::exchange(perse_, 0);
}

void codaArchivio::accoda(operazione o) {
    attesa_.push_back(std::move(o));
    while (attesa_.size() > massimo_) {
        // An opening dropped leaves its provisional id unresolved: the rows that named it
        // are stored without an incident, its closing is skipped.
        if (std::holds_alternative<voceArchivio>(attesa_.front())) ++perse_;
        attesa_.pop_front();
    }
}

std::optional<std::string> codaArchivio::scrivi(archivio& a, operazione& o) {
    if (auto* v = std::get_if<voceArchivio>(&o)) {
        // The opening stood ahead of this row in the queue, so its outcome is settled by now: a
        // row naming -1, whose opening was stored as 42, goes out with 42. A retry after a failed
        // write finds 42 in place and keeps it.
        if (v->incidente) v->incidente = risolvi(*v->incidente);
        if (v->incidente && *v->incidente < 0) v->incidente.reset();
        auto id = a.aggiungi(*v);
        return id.valore ? std::nullopt : std::optional(std::move(id.errore));
    }
    if (auto* i = std::get_if<incidenteArchivio>(&o)) {
        auto id = a.apriIncidente(*i);
        if (!id.valore) return std::move(id.errore);
        reali_[i->id] = *id.valore;
        return std::nullopt;
    }
    const auto& c = std::get<chiusura>(o);
    const auto id = risolvi(c.id);
    if (!id || *id < 0) return std::nullopt;
    auto fatto = a.chiudiIncidente(*id, c.quando);
    return fatto.valore ? std::nullopt : std::optional(std::move(fatto.errore));
}

std::optional<std::string> codaArchivio::svuota(archivio& a) {
    while (!attesa_.empty()) {
        // Removed only after a successful write: a failed operation keeps its place, and nothing
        // behind it overtakes it.
        if (auto errore = scrivi(a, attesa_.front())) return errore;
        attesa_.pop_front();
    }
    return std::nullopt;
}

std::optional<std::string> codaArchivio::aggiungi(archivio& a, voceArchivio v) {
    accoda(std::move(v));
    return svuota(a);
}

std::int64_t codaArchivio::apriIncidente(archivio& a, incidenteArchivio i,
                                         std::optional<std::string>& errore) {
    // Provisional ids count down from -1; risolvi tells them from the database's by the sign
    // alone.
    i.id = prossimoProvvisorio_--;
    const auto provvisorio = i.id;
    accoda(std::move(i));
    errore = svuota(a);
    // Gives 42 if the opening was stored as 42 just now, -1 if it still waits under that id.
    return risolvi(provvisorio).value_or(provvisorio);
}

std::optional<std::string> codaArchivio::chiudiIncidente(archivio& a, std::int64_t id,
                                                         istante quando) {
    accoda(chiusura{id, quando});
    return svuota(a);
}

}  // namespace zorarezo::sorveglianza
