#pragma once

#include <string>

namespace zorarezo {

// "zorarezo 1.0 (linux/amd64, gcc 12.2.0)\n": the system, architecture and compiler of
// the build.
std::string rigaVersione();

}  // namespace zorarezo
