// The dashboard's files as the build embedded them (generated from cruscotto/ and the
// page's shared files in web/).
#pragma once

#include <span>

#include "comune/pagina_web.hpp"

namespace zorarezo::sorveglianza {

std::span<const comune::fileWeb> fileCruscottoIncorporati();

}  // namespace zorarezo::sorveglianza
