// Incidents of one server: a state machine fed one result at a time. An incident opens when
// M of the last N results are bad, but only after one immediate retest that is bad too; it
// closes when N results in a row are good. Rule incidents (a figure broke an alert rule)
// and failure incidents (the test could not run) are two tracks of their own.
#pragma once

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace zorarezo::sorveglianza {

struct proporzione {
    int m = 3;
    int n = 5;
    friend bool operator==(const proporzione&, const proporzione&) = default;
};

enum class esito { buono, infranto, fallito, saltato };
enum class tipoIncidente { regole, guasto };
// The kind's one spelling in the archive, the API, webhooks and commands.
std::string_view testoIncidente(tipoIncidente t);
std::optional<tipoIncidente> incidenteDaTesto(std::string_view t);
enum class cambio { apre, chiude };

struct evento {
    tipoIncidente tipo;
    cambio c;
    friend bool operator==(const evento&, const evento&) = default;
};

struct passoIncidenti {
    std::vector<evento> eventi;
    bool ritesta = false;  // run one more test now, before anything else
};

// One track: a window of the last N results that count for it.
class traccia {
  public:
    explicit traccia(proporzione p) : p_(p) {}
    enum class mossa { nessuna, ritesta, apre, chiude };
    mossa aggiungi(bool cattivo);
    bool aperta() const { return aperta_; }
    // An incident the archive still holds open from before a restart.
    void riprendi() { aperta_ = true; }

  private:
    proporzione p_;
    std::deque<bool> finestra_;
    bool aperta_ = false;
    bool inRitesta_ = false;
    int buoniDiFila_ = 0;
};

class incidenti {
  public:
    // `guasti` nullopt: a test that cannot run raises no incident.
    incidenti(proporzione regole, std::optional<proporzione> guasti);

    // Skipped results count for neither track; failed ones only for the failure track.
    passoIncidenti aggiungi(esito e);

    bool aperto(tipoIncidente t) const;
    void riprendi(tipoIncidente t);

  private:
    traccia regole_;
    std::optional<traccia> guasti_;
};

}  // namespace zorarezo::sorveglianza
