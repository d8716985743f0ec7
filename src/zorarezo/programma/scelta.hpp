// Choosing the server of a run from a fleet list: the list taken from a file or a server,
// every listed server probed at once within a bounded time, and the nearest one that can
// take a test handed to the run as if it had been given with -server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "comune/flotta.hpp"
#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/canale/informazioni.hpp"

namespace zorarezo {

struct candidato {
    voceFlotta voce;
    double latenza = 0;  // ms, median of the timed pings
};

struct elencoCaricato {
    esitoFlotta letto;
    fonteElenco fonte;  // what the list's entries may lead to depends on where it came from
};

// A file path, the http(s) URL of a list, or the base URL of a server that serves its
// fleet's list.
elencoCaricato caricaFlotta(std::string_view elenco, bool insicuro, const impostazioni& imp);

struct voceRifiutata {
    std::size_t voce = 0;  // from 0, in the list's order
    std::string perche;
};

struct esitoSondaggio {
    std::vector<candidato> idonei;
    std::vector<voceRifiutata> rifiutate;  // in the list's order
};

// The servers that answered, are neither draining nor full, and timed at least one ping,
// nearest first; of equal ones the earlier in the list; and apart those whose addresses
// imp.via forbids. Every probe ends within imp.sondaggioFlotta, with at most
// imp.sondeInsieme of them at a time.
esitoSondaggio sondaFlotta(const std::vector<voceFlotta>& voci, bool insicuro,
                           const impostazioni& imp);

struct sceltaServer {
    candidato scelto;
    std::size_t sondati = 0;
    fonteElenco fonte;  // the run on the chosen server is held to the list's rules too
    esitoInfo info;     // its information, as it answered when it was confirmed
};

// The whole choice. The nearest server is asked for its information once more (the answer
// the run then uses) and for the first byte of a download and, should it refuse either now (at its
// caps, or gone, or answering 429 to the test alone), the next one is taken, up to
// imp.ripieghiFlotta of them; the run then starts on a server that has already delivered, and
// nothing it has printed needs taking back. Each entry passed over for where it leads gets a line
// on `err`. A list that cannot be read, or no server that can take the test, is a fatal error.
sceltaServer scegliServer(std::string_view elenco, bool insicuro, uscita& err,
                          const impostazioni& imp);

}  // namespace zorarezo
