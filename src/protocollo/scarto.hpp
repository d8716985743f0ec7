// Dropping a TCP stream's bytes in the kernel: on Linux, recv with MSG_TRUNC copies and
// writes nothing, so no buffer is needed. The sanitizers' recv interceptors cannot know
// that: they take the count returned as bytes written at the buffer given, so a null
// buffer shared by every stream reads to them as every stream writing one place. Their
// builds give each read a real buffer of its own and a length within it; the kernel still
// writes nothing there.
#pragma once

#include <cstddef>

namespace protocollo {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool ScartoConBuffer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool ScartoConBuffer = true;
#else
inline constexpr bool ScartoConBuffer = false;
#endif
#else
inline constexpr bool ScartoConBuffer = false;
#endif

// What one dropping read takes at most where no buffer is given: more than any wake-up
// brings, so that one call takes it all.
inline constexpr std::size_t ScartoMassimo = 16 << 20;

}  // namespace protocollo
