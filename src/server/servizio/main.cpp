// zorarezo-server: parse the command line, run the server, turn start-up failures into
// an exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "server/servizio/opzioni_server.hpp"
#include "server/servizio/server.hpp"
#include "server/stato/registro.hpp"

namespace {

// Merges the lambdas given to std::visit into one callable, by inheriting from each and joining
// their call operators in one overload set. The type held by the variant picks the lambda, and a
// type that no lambda accepts fails to compile.
template <class... F>
struct visite : F... {
    using F::operator()...;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace zorarezo::server;
    const std::vector<std::string_view> argomenti(argv + 1, argv + argc);
    const esitoOpzioni esito = leggiOpzioni(argomenti);
    // Reports option errors with default settings, because the log format and level are known only
    // once parsing has succeeded.
    const registro log;
    // The chosen lambda's result is the exit status: 0 for help or version, 2 for bad options, 1
    // for an exception from the server, otherwise what esegui returns.
    return std::visit(visite{
                          [](const richiestaAiuto&) {
                              const std::string testo = testoAiuto();
                              std::fwrite(testo.data(), 1, testo.size(), stdout);
                              return 0;
                          },
                          [](const richiestaVersione&) {
                              const std::string testo =
                                  std::string("zorarezo-server ") + ZORAREZO_VERSIONE + "\n";
                              std::fwrite(testo.data(), 1, testo.size(), stdout);
                              return 0;
                          },
                          [&log](const erroreOpzioni& e) {
                              log.messaggio("zorarezo-server: " + e.messaggio + " (see --help)");
                              return 2;
                          },
                          [](const opzioniServer& o) {
                              // Writes to a vanished peer must fail with an error, not kill the
                              // process.
                              std::signal(SIGPIPE, SIG_IGN);
                              // Declared outside the try so that it outlives the server, which is
                              // given a reference to it, and is still there for the catch.
                              const registro prove(2, o.formato, o.livello);
                              try {
                                  server s(o, prove);
                                  return s.esegui();
                              } catch (const std::exception& e) {
                                  prove.messaggio(std::string("zorarezo-server: ") + e.what());
                                  return 1;
                              }
                          },
                      },
                      esito);
}
