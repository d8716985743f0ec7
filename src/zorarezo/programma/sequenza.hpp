// The run: options, server information, channel, latency, then the UDP test or the two
// throughput tests, the advisory note and the output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorarezo/base/uscita.hpp"
#include "zorarezo/canale/impostazioni.hpp"
#include "zorarezo/programma/opzioni.hpp"
#include "zorarezo/resa/rapporto.hpp"

namespace zorarezo {

struct ambiente {
    std::int64_t processori = 1;  // counted once at process start
    bool console = false;         // standard output is a console
    std::string_view serverPredefinito;
    // The fleet list of builds that ship one, used when neither -server nor -servers is
    // given; empty in other builds.
    std::string_view flottaPredefinita;
    // How the program writes its options in the errors that name one: the client's "-", or
    // "--" for a program that runs the measurement under options of its own.
    std::string_view trattino = "-";
};

// Returns the exit status: 0 after the output, the version line or the help; 1 after a
// fatal error; 2 after an option error.
int esegui(std::string_view programma, std::span<const std::string_view> argomenti, uscite u,
           const ambiente& amb, const impostazioni& imp);

// One run for a program that keeps results rather than printing them: the same sequence as
// esegui with -json, handing back the record, or the fatal error's text without its frame.
// Nothing is written anywhere.
struct esitoMisura {
    std::optional<risultato> r;
    std::string errore;
};
esitoMisura misuraRisultato(const opzioni& o, const ambiente& amb, const impostazioni& imp);

}  // namespace zorarezo
