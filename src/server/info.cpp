#include "server/info.hpp"

#include <nlohmann/json.hpp>

namespace zorarezo::server {

std::string corpoInfo(std::string_view nodo, std::string_view tuoIp, std::uint16_t portaGrezza) {
    const nlohmann::json oggetto = {
        {"nodo", nodo}, {"tuo_ip", tuoIp}, {"porta_grezza", portaGrezza}};
    // A node name given on the command line may be any bytes; never let it break the JSON.
    return oggetto.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace zorarezo::server
