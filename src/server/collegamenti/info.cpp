/*
 * Builds the JSON body that describes the node to a client, in two layers. The overload taking
 * ambienteHTTP gathers current values from the server's shared state and passes them to the
 * overload taking plain values, which decides the keys that appear and ends the text with a
 * newline.
 */
#include "server/collegamenti/info.hpp"

#include <nlohmann/json.hpp>

#include "comune/indirizzo.hpp"

namespace zorarezo::server {

std::string corpoInfo(std::string_view nodo, std::string_view tuoIp, std::uint16_t portaGrezza,
                      const std::optional<estensioniInfo>& estensioni) {
    nlohmann::json oggetto = {{"nodo", nodo}, {"tuo_ip", tuoIp}, {"porta_grezza", portaGrezza}};
    if (estensioni) {
        if (!estensioni->gettone.empty()) {
            oggetto["gettone"] = estensioni->gettone;
        }
        oggetto["durata_massima_s"] = estensioni->durataMassimaS;
        oggetto["banda_udp_massima_mbit"] = estensioni->bandaUDPMassimaMbit;
        // These three keys appear together or not at all: a count of 0 is still written, while an
        // unset one also omits sessioni_massime and drenaggio.
        if (estensioni->sessioniInUso) {
            oggetto["sessioni_in_uso"] = *estensioni->sessioniInUso;
            oggetto["sessioni_massime"] = estensioni->sessioniMassime;
            oggetto["drenaggio"] = estensioni->drenaggio;
        }
    }
    // A node name given on the command line may be any bytes; never let it break the JSON.
    return oggetto.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string corpoInfo(const ambienteHTTP& r, const std::optional<boost::asio::ip::address>& cliente,
                      bool conGettone) {
    estensioniInfo e;
    // A token is issued for an address, so without one gettone stays empty and its key is left out
    // of the JSON.
    if (cliente && conGettone) {
        e.gettone = r.chiavi.emetti(*cliente, gettoni::orologio::now());
    }
    e.durataMassimaS = std::chrono::duration<double>(r.opzioni.durataMassima).count();
    e.bandaUDPMassimaMbit = r.opzioni.udpMassimoMbit;
    // The asking connection holds one of the places counted.
    e.sessioniInUso = r.limiti.attive();
    e.sessioniMassime = static_cast<std::size_t>(r.opzioni.sessioniMassime);
    e.drenaggio = r.stop.drenando();
    return corpoInfo(r.nodo, cliente ? testoIndirizzo(*cliente) : std::string("?"), r.portaGrezza,
                     e);
}

}  // namespace zorarezo::server
