#include "zorarezo/canale/lettore_info.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "protocollo/protocollo.hpp"
#include "zorarezo/base/utf8.hpp"
#include "zorarezo/canale/json_accolto.hpp"

namespace zorarezo {
namespace {

using json = nlohmann::json;

enum class campo {
    nessuno,
    nodo,
    tuoIP,
    portaGrezza,
    gettone,
    durataMassima,
    bandaUDPMassima,
    sessioniInUso,
    sessioniMassime,
    drenaggio
};

// Keys that only our server sends: they are read when they make sense and otherwise left
// alone, so that a server with a different idea of them still serves a run.
bool facoltativo(campo c) {
    return c == campo::gettone || c == campo::durataMassima || c == campo::bandaUDPMassima ||
           c == campo::sessioniInUso || c == campo::sessioniMassime || c == campo::drenaggio;
}

bool ugualiSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto minuscola = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (minuscola(a[i]) != minuscola(b[i])) return false;
    }
    return true;
}

campo campoDi(std::string_view chiave) {
    static constexpr std::pair<std::string_view, campo> nomi[] = {
        {"nodo", campo::nodo},
        {"tuo_ip", campo::tuoIP},
        {"porta_grezza", campo::portaGrezza},
        {"gettone", campo::gettone},
        {"durata_massima_s", campo::durataMassima},
        {"banda_udp_massima_mbit", campo::bandaUDPMassima},
        {"sessioni_in_uso", campo::sessioniInUso},
        {"sessioni_massime", campo::sessioniMassime},
        {"drenaggio", campo::drenaggio}};
    for (const auto& [nome, c] : nomi) {
        if (chiave == nome) return c;
    }
    for (const auto& [nome, c] : nomi) {
        if (ugualiSenzaMaiuscole(chiave, nome)) return c;
    }
    return campo::nessuno;
}

// Fills the fields key by key, in the order of the document, so that of two keys
// that name the same field the later one wins. A value of the wrong kind is remembered
// and reported once the whole value has been read, as a syntax error further on must win.
class sax final : public nlohmann::json_sax<json> {
  public:
    sax(infoServer& info, const std::vector<std::size_t>& fuoriScala)
        : info_(info), fuoriScala_(fuoriScala) {}

    std::optional<std::string> erroreTipo;
    std::optional<std::size_t> posizioneErrore;

    bool null() override { return valore(nullptr, "null"); }
    bool boolean(bool b) override {
        if (profondita_ == 1 && corrente_ == campo::drenaggio) {
            info_.drenando = b;
            return true;
        }
        return valore(nullptr, "a boolean");
    }
    bool number_integer(number_integer_t v) override {
        ++numeri_;
        if (limite(static_cast<double>(v))) return true;
        return intero(v, "a number");
    }
    bool number_unsigned(number_unsigned_t v) override {
        ++numeri_;
        if (limite(static_cast<double>(v)) || sessioni(v)) return true;
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return valore(nullptr, "a number out of range");
        }
        return intero(static_cast<std::int64_t>(v), "a number");
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (std::binary_search(fuoriScala_.begin(), fuoriScala_.end(), numeri_++)) {
            // Only a zero stands in the text: as a cap it is as absent as an infinite one.
            if (limite(std::numeric_limits<double>::infinity())) return true;
            return valore(nullptr, "a number out of range");
        }
        if (limite(v)) return true;
        return valore(nullptr, "a number with a fraction or an exponent");
    }
    bool string(string_t& s) override { return valore(&s, "a string"); }
    bool binary(binary_t&) override { return valore(nullptr, "binary data"); }
    bool start_object(std::size_t) override { return apri("an object", true); }
    bool end_object() override { return chiudi(); }
    bool start_array(std::size_t) override { return apri("an array", false); }
    bool end_array() override { return chiudi(); }
    bool key(string_t& k) override {
        if (profondita_ == 1) corrente_ = campoDi(k);
        return true;
    }
    bool parse_error(std::size_t posizione, const std::string&,
                     const nlohmann::detail::exception&) override {
        posizioneErrore = posizione;
        return false;
    }

  private:
    bool apri(const char* tipo, bool oggetto) {
        if (profondita_ == 1) dimenticaCarico();
        if (profondita_ == 0) {
            if (!oggetto) tipoErrato(std::string(tipo) + ", not an object");
        } else if (profondita_ == 1 && corrente_ != campo::nessuno && !facoltativo(corrente_)) {
            tipoErrato(nome(corrente_) + " is " + tipo);
        }
        ++profondita_;
        return true;
    }
    bool chiudi() {
        --profondita_;
        if (profondita_ == 1) corrente_ = campo::nessuno;
        return true;
    }

    // A scalar: at the top it is the whole value; inside the object it fills a field.
    bool valore(const std::string* testo, const char* tipo) {
        if (profondita_ == 0) {
            // null at the top leaves every field empty, as a null field does.
            if (std::string_view(tipo) != "null") tipoErrato(std::string(tipo) + ", not an object");
            return true;
        }
        if (profondita_ != 1 || corrente_ == campo::nessuno) return true;
        dimenticaCarico();
        if (std::string_view(tipo) == "null") return true;
        if (corrente_ == campo::gettone) {
            if (testo != nullptr && protocollo::GettoneValido(*testo)) info_.gettone = *testo;
            return true;
        }
        if (facoltativo(corrente_)) return true;
        if (testo != nullptr && corrente_ != campo::portaGrezza) {
            (corrente_ == campo::nodo ? info_.nodo : info_.tuoIP) = *testo;
            return true;
        }
        return tipoErrato(nome(corrente_) + " is " + tipo);
    }

    // A count of sessions; true when the field was one.
    bool sessioni(std::uint64_t v) {
        if (profondita_ != 1) return false;
        if (corrente_ == campo::sessioniInUso) {
            info_.sessioniInUso = v;
        } else if (corrente_ == campo::sessioniMassime) {
            info_.sessioniMassime = v;
        } else {
            return false;
        }
        return true;
    }

    // A load key that comes again with a value of another kind says nothing after all: the
    // later of two keys wins, whatever it holds.
    void dimenticaCarico() {
        if (corrente_ == campo::sessioniInUso) info_.sessioniInUso.reset();
        if (corrente_ == campo::sessioniMassime) info_.sessioniMassime.reset();
        if (corrente_ == campo::drenaggio) info_.drenando = false;
    }

    // A cap the server announces; true when the number was one, taken or not.
    bool limite(double v) {
        if (profondita_ != 1) return false;
        auto* destinazione = corrente_ == campo::durataMassima     ? &info_.durataMassima
                             : corrente_ == campo::bandaUDPMassima ? &info_.bandaUDPMassima
                                                                   : nullptr;
        if (destinazione == nullptr) return false;
        if (std::isfinite(v) && v > 0) *destinazione = v;
        return true;
    }

    bool intero(std::int64_t v, const char* tipo) {
        if (profondita_ == 1 && corrente_ == campo::portaGrezza) {
            info_.portaGrezza = v;
            return true;
        }
        return valore(nullptr, tipo);
    }

    bool tipoErrato(std::string testo) {
        if (!erroreTipo) erroreTipo = std::move(testo);
        return true;
    }

    static std::string nome(campo c) {
        switch (c) {
            case campo::nodo:
                return "nodo";
            case campo::tuoIP:
                return "tuo_ip";
            case campo::portaGrezza:
                return "porta_grezza";
            case campo::gettone:
                return "gettone";
            case campo::durataMassima:
                return "durata_massima_s";
            case campo::bandaUDPMassima:
                return "banda_udp_massima_mbit";
            case campo::sessioniInUso:
                return "sessioni_in_uso";
            case campo::sessioniMassime:
                return "sessioni_massime";
            case campo::drenaggio:
                return "drenaggio";
            default:
                return "";
        }
    }

    infoServer& info_;
    const std::vector<std::size_t>& fuoriScala_;
    std::size_t numeri_ = 0;  // numbers seen so far, in the order of the text
    int profondita_ = 0;
    campo corrente_ = campo::nessuno;
};

// Where a position in the repaired text falls among the bytes as they came: each bad byte
// became the three of U+FFFD.
std::size_t posizioneOriginale(std::string_view originale, std::size_t posizione) {
    std::size_t o = 0, r = 0;
    while (o < originale.size() && r < posizione) {
        const bool ascii = static_cast<unsigned char>(originale[o]) < 0x80;
        const std::size_t n = ascii ? 1 : sequenzaUTF8(originale.substr(o));
        o += n == 0 ? 1 : n;
        r += n == 0 ? 3 : n;
    }
    return o + (posizione > r ? posizione - r : 0);
}

}  // namespace

bool confineDelValore::avanza(std::string_view dati) {
    for (; visti_ < dati.size() && !finito_; ++visti_) {
        const char c = dati[visti_];
        if (inTesto_) {
            if (fuga_) {
                fuga_ = false;
            } else if (c == '\\') {
                fuga_ = true;
            } else if (c == '"') {
                inTesto_ = false;
                finito_ = profondita_ == 0;
            }
            continue;
        }
        switch (forma_) {
            case forma::ignota:
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
                if (c == '{' || c == '[') {
                    forma_ = forma::composta;
                    profondita_ = 1;
                } else if (c == '"') {
                    forma_ = forma::testo;
                    inTesto_ = true;
                } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
                    forma_ = forma::scalare;
                } else {
                    finito_ = true;  // no value starts so; the parser names the error
                }
                break;
            case forma::composta:
                if (c == '"') {
                    inTesto_ = true;
                } else if (c == '{' || c == '[') {
                    ++profondita_;
                } else if (c == '}' || c == ']') {
                    finito_ = --profondita_ == 0;
                }
                break;
            case forma::scalare: {
                const bool parteDelNumero = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                            (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
                                            c == '-';
                finito_ = !parteDelNumero;
                break;
            }
            case forma::testo:
                break;
        }
    }
    return finito_;
}

lettoreInfo::stato lettoreInfo::aggiungi(std::string_view pezzo) {
    if (stato_ != stato::incompleto) return stato_;
    dati_.append(pezzo.substr(0, massimo_ + 1 - std::min(dati_.size(), massimo_ + 1)));
    const bool intero = confine_.avanza(dati_);
    // The parser runs when the value looks whole, and otherwise only each time the data
    // has doubled, so that a syntax error is still found early: the cost stays linear in
    // the size of the body, whatever the pieces it arrives in.
    if (intero || dati_.size() > massimo_ || dati_.size() >= 2 * analizzati_) {
        return analizza(false);
    }
    return stato_;
}

lettoreInfo::stato lettoreInfo::fine() {
    if (stato_ != stato::incompleto) return stato_;
    return analizza(true);
}

lettoreInfo::stato lettoreInfo::analizza(bool corpoFinito) {
    analizzati_ = std::max<std::size_t>(dati_.size(), 2048);
    info_ = {};
    // The parser refuses a string that is not well-formed UTF-8, and a node name in
    // Latin-1 is no reason to give up the run: such bytes are read as U+FFFD, as the
    // report would write them anyway. So are surrogates without their partners.
    const auto accolto = accogliJSON(riparaUTF8(dati_));
    const std::string& testo = accolto.testo;
    sax s(info_, accolto.fuoriScala);
    const bool finito = json::sax_parse(testo.begin(), testo.end(), &s,
                                        nlohmann::detail::input_format_t::json, false);
    if (finito) {
        if (s.erroreTipo) {
            info_ = {};
            errore_ = "server information: " + *s.erroreTipo;
            return stato_ = stato::errore;
        }
        return stato_ = stato::completo;
    }
    // An error past the last byte means the value may still be completed by more data.
    const bool manca = s.posizioneErrore.value_or(0) > testo.size();
    if (manca && !corpoFinito && dati_.size() <= massimo_) return stato_;
    info_ = {};
    if (manca && dati_.size() > massimo_) {
        errore_ = "server information: no complete JSON value in the first " +
                  std::to_string(massimo_) + " bytes";
    } else if (manca) {
        errore_ = dati_.find_first_not_of(" \t\r\n") == std::string::npos
                      ? "server information: empty response body"
                      : "server information: the response body ended inside the JSON value";
    } else {
        errore_ = "server information: invalid JSON at byte " +
                  std::to_string(posizioneOriginale(dati_, s.posizioneErrore.value_or(0)));
    }
    return stato_ = stato::errore;
}

}  // namespace zorarezo
