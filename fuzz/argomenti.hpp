// A command line from fuzzer input: the arguments are the bytes between NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> argomentiDa(const std::uint8_t* dati, std::size_t n) {
    std::vector<std::string> pezzi(1);
    for (std::size_t i = 0; i < n; ++i) {
        if (dati[i] == 0) {
            pezzi.emplace_back();
        } else {
            pezzi.back().push_back(static_cast<char>(dati[i]));
        }
    }
    return pezzi;
}
