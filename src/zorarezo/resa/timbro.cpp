/*
 * Formats an instant as local time in a tm of its own, filled by the platform's call.
 */
#include "zorarezo/resa/timbro.hpp"

#include <cstdio>

namespace zorarezo {

std::string timbro(std::time_t istante) {
    std::tm locale{};
#if defined(_WIN32)
    localtime_s(&locale, &istante);
#else
    localtime_r(&istante, &locale);
#endif
    char testo[64];
    // tm counts months from 0 and years from 1900, so 2 and 126 print as 03 and 2026.
    std::snprintf(testo, sizeof testo, "%02d.%02d.%04d %02d:%02d", locale.tm_mday,
                  locale.tm_mon + 1, locale.tm_year + 1900, locale.tm_hour, locale.tm_min);
    return testo;
}

}  // namespace zorarezo
