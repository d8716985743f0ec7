// The dashboard's files as the build embedded them (generated from cruscotto/ and the
// page's shared files in web/).
#pragma once

#include <span>

#include "server/web_incorporato.hpp"

namespace zorarezo::sorveglianza {

std::span<const server::fileWeb> fileCruscottoIncorporati();

}  // namespace zorarezo::sorveglianza
