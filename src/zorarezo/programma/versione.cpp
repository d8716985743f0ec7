/*
 * Assembles the version line from facts fixed at compile time: predefined macros select one
 * literal each for system, architecture and compiler, and rigaVersione joins them at run time.
 */
#include "zorarezo/programma/versione.hpp"

namespace zorarezo {
namespace {

#define ZORAREZO_TESTO_(x) #x
// The extra level expands the argument before # turns it into text: with __GNUC__ at 12 this gives
// "12", while ZORAREZO_TESTO_(__GNUC__) would give "__GNUC__".
#define ZORAREZO_TESTO(x) ZORAREZO_TESTO_(x)

constexpr const char* sistema() {
#if defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "unknown";
#endif
}

constexpr const char* architettura() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "386";
#else
    return "unknown";
#endif
}

// Clang is tested first because it usually defines __GNUC__ as well.
constexpr const char* compilatore() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "gcc " ZORAREZO_TESTO(__GNUC__) "." ZORAREZO_TESTO(__GNUC_MINOR__) "." ZORAREZO_TESTO(
        __GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return "msvc " ZORAREZO_TESTO(_MSC_FULL_VER);
#else
    return "unknown";
#endif
}

}  // namespace

std::string rigaVersione() {
    return std::string("zorarezo ") + ZORAREZO_VERSIONE + " (" + sistema() + "/" + architettura() +
           ", " + compilatore() + ")\n";
}

}  // namespace zorarezo
