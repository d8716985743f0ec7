#pragma once

#include <ctime>
#include <string>

namespace zorarezo {

// "05.03.2026 09:07": day, month, year, hour and minute in the machine's local time.
std::string timbro(std::time_t istante);

}  // namespace zorarezo
