// The operating system's view of the line: the byte counters of the default route's
// interface. Linux exposes them under /proc; elsewhere there are none and the busy-line
// rule does not apply.
#pragma once

#include <optional>

#include "sorveglianza/lavori/occupata.hpp"

namespace zorarezo::sorveglianza {

std::optional<contatori> contatoriDelSistema();

}  // namespace zorarezo::sorveglianza
