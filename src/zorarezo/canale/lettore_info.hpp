// Reads the server information from a response body that arrives in pieces: only the
// first JSON value counts, so a body that never ends is fine once that value is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorarezo {

struct infoServer {
    std::string nodo;
    std::string tuoIP;
    std::int64_t portaGrezza = 0;
    // Keys of our own server, which other servers do not send. A value of the wrong kind,
    // a malformed token or a cap that is not a positive number is as if the key were
    // absent: these keys never fail a run.
    std::string gettone;                    // return-routability token for UDP datagrams
    std::optional<double> durataMassima;    // longest test, seconds
    std::optional<double> bandaUDPMassima;  // highest UDP rate, Mbit/s
    // Its load, read by the choice from a fleet list: a server that does not say is neither
    // full nor draining.
    std::optional<std::uint64_t> sessioniInUso;
    std::optional<std::uint64_t> sessioniMassime;
    bool drenando = false;  // shutting down: no new tests

    // Every session place taken.
    bool pieno() const {
        return sessioniInUso && sessioniMassime && *sessioniMassime > 0 &&
               *sessioniInUso >= *sessioniMassime;
    }
};

// Finds, in linear time, where the first JSON value of a text ends, without judging it:
// braces and brackets outside strings, the closing quote of a string, the first character
// after a number or a literal.
class confineDelValore {
  public:
    // Looks at what was added since the last call; true once the value has ended.
    bool avanza(std::string_view dati);

  private:
    enum class forma { ignota, composta, testo, scalare };
    forma forma_ = forma::ignota;
    std::size_t visti_ = 0;
    int profondita_ = 0;
    bool inTesto_ = false;
    bool fuga_ = false;
    bool finito_ = false;
};

class lettoreInfo {
  public:
    enum class stato { incompleto, completo, errore };

    explicit lettoreInfo(std::size_t massimo) : massimo_(massimo) {}

    // After completo or errore, further pieces are ignored.
    stato aggiungi(std::string_view pezzo);
    // The body has ended.
    stato fine();

    const infoServer& info() const { return info_; }
    const std::string& errore() const { return errore_; }

  private:
    stato analizza(bool corpoFinito);

    std::size_t massimo_;
    std::string dati_;
    confineDelValore confine_;
    std::size_t analizzati_ = 0;  // size of the data the parser last saw
    stato stato_ = stato::incompleto;
    infoServer info_;
    std::string errore_;
};

}  // namespace zorarezo
