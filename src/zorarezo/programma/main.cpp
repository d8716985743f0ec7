/*
 * Sets up the outputs, the network and HTTP, then hands the arguments to esegui and returns its
 * result as the exit status. A standard exception that escapes is printed and gives status 1.
 */
#include <exception>
#include <string_view>
#include <vector>

#include "zorarezo/canale/http.hpp"
#include "zorarezo/canale/rete.hpp"
#include "zorarezo/programma/sequenza.hpp"
#include "zorarezo/resa/console.hpp"

int main(int argc, char** argv) {
    using namespace zorarezo;
    scritturePerseSenzaSegnale();
    uscitaConsole out(uscitaConsole::flusso::standard);
    uscitaConsole err(uscitaConsole::flusso::errori);
    try {
        const rete::avvioRete avvio;
        inizializzaHTTP();
        // Skips the program name; with argc 0 the range is empty instead of starting past its end.
        const std::vector<std::string_view> argomenti(argv + (argc > 0 ? 1 : 0), argv + argc);
        const ambiente amb{processori(), terminale(), ZORAREZO_SERVER_PREDEFINITO,
                           ZORAREZO_FLOTTA_PREDEFINITA};
        return esegui(argc > 0 ? argv[0] : "zorarezo", argomenti, {out, err}, amb, impostazioni{});
    } catch (const std::exception& e) {
        err.scrivi(std::string("\n  error: ") + e.what() + "\n\n");
        return 1;
    }
}
