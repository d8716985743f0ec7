// Round-trip latency over HTTP: timed pings on one kept-alive connection.
#pragma once

#include <string_view>
#include <vector>

#include "zorarezo/canale/impostazioni.hpp"

namespace zorarezo {

// Samples in milliseconds with microsecond resolution, in the order measured; the first
// attempt opens the connection and is never recorded.
std::vector<double> latenzaHTTP(std::string_view server, bool insicuro, const impostazioni& imp);

}  // namespace zorarezo
