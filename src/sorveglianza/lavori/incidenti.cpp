/*
 * Turns a stream of test results into openings and closings of incidents. Each result passes
 * through incidenti::aggiungi to the tracks it counts for, and applica gathers their moves into
 * one step: events, plus a wish for a retest. The tracks remember earlier results, so results must
 * be fed in the order they happened.
 */
#include "sorveglianza/lavori/incidenti.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zorarezo::sorveglianza {
namespace {

constexpr std::array<std::pair<tipoIncidente, std::string_view>, 2> nomiIncidente{{
    {tipoIncidente::regole, "regole"},
    {tipoIncidente::guasto, "guasto"},
}};

}  // namespace

std::string_view testoIncidente(tipoIncidente t) {
    for (const auto& [tipo, testo] : nomiIncidente) {
        if (tipo == t) return testo;
    }
    return {};
}

std::optional<tipoIncidente> incidenteDaTesto(std::string_view t) {
    for (const auto& [tipo, testo] : nomiIncidente) {
        if (testo == t) return tipo;
    }
    return std::nullopt;
}

traccia::mossa traccia::aggiungi(bool cattivo) {
    finestra_.push_back(cattivo);
    while (finestra_.size() > static_cast<std::size_t>(p_.n)) finestra_.pop_front();
    buoniDiFila_ = cattivo ? 0 : buoniDiFila_ + 1;
    // The flag lives for one result: whatever this track gets next is taken as the retest. With 3
    // of 5, three bad results ask for a retest and a fourth bad one opens; a good fourth drops the
    // request, and a bad fifth asks again.
    const bool eraRitesta = inRitesta_;
    inRitesta_ = false;
    if (aperta_) {
        if (buoniDiFila_ >= p_.n) {
            aperta_ = false;
            finestra_.clear();  // a new incident needs M fresh bad results
            return mossa::chiude;
        }
        return mossa::nessuna;
    }
    const auto cattivi = std::count(finestra_.begin(), finestra_.end(), true);
    // A good result never leads towards opening, even while the window still holds M bad ones.
    if (cattivi < p_.m || !cattivo) return mossa::nessuna;
    if (eraRitesta) {
        aperta_ = true;
        return mossa::apre;
    }
    inRitesta_ = true;
    return mossa::ritesta;
}

incidenti::incidenti(proporzione regole, std::optional<proporzione> guasti) : regole_(regole) {
    if (guasti) guasti_.emplace(*guasti);
}

namespace {

void applica(traccia::mossa m, tipoIncidente t, passoIncidenti& p) {
    switch (m) {
        case traccia::mossa::nessuna:
            break;
        case traccia::mossa::ritesta:
            p.ritesta = true;
            break;
        case traccia::mossa::apre:
            p.eventi.push_back({t, cambio::apre});
            break;
        case traccia::mossa::chiude:
            p.eventi.push_back({t, cambio::chiude});
            break;
    }
}

}  // namespace

passoIncidenti incidenti::aggiungi(esito e) {
    passoIncidenti p;
    if (e == esito::saltato) return p;
    // A failed test has no figures to judge, so the rule track keeps its window, its run of good
    // results and any pending retest.
    if (e != esito::fallito) {
        applica(regole_.aggiungi(e == esito::infranto), tipoIncidente::regole, p);
    }
    // For this track a broken rule is a good result, since the test ran; one result can thus close
    // a failure incident and open a rule one.
    if (guasti_) applica(guasti_->aggiungi(e == esito::fallito), tipoIncidente::guasto, p);
    return p;
}

void incidenti::riprendi(tipoIncidente t) {
    if (t == tipoIncidente::regole) {
        regole_.riprendi();
    } else if (guasti_) {
        guasti_->riprendi();
    }
}

bool incidenti::aperto(tipoIncidente t) const {
    if (t == tipoIncidente::regole) return regole_.aperta();
    return guasti_ && guasti_->aperta();
}

}  // namespace zorarezo::sorveglianza
