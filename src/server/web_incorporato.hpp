// The page's files as the build embedded them (generated from the web directory).
#pragma once

#include <span>
#include <string_view>

namespace zorarezo::server {

struct fileWeb {
    std::string_view nome;   // the file name, served as /web/<nome>
    std::string_view corpo;  // its bytes, with static storage duration
};

std::span<const fileWeb> fileWebIncorporati();

}  // namespace zorarezo::server
