// Whether this build runs under AddressSanitizer or ThreadSanitizer
// (scripts/sanitize.sh, or clang's fuzz build). Such a build needs terabytes
// of address space for its shadow memory and runs several times slower.
#pragma once

#ifdef __has_feature
#define ZP_HAS_FEATURE(x) __has_feature(x)
#else
#define ZP_HAS_FEATURE(x) 0
#endif

namespace zp {

#if defined(__SANITIZE_ADDRESS__) || ZP_HAS_FEATURE(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZED = true;
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif
#if defined(__SANITIZE_THREAD__) || ZP_HAS_FEATURE(thread_sanitizer)
inline constexpr bool THREAD_SANITIZED = true;
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif
inline constexpr bool SANITIZED_BUILD = ADDRESS_SANITIZED || THREAD_SANITIZED;

}  // namespace zp

#undef ZP_HAS_FEATURE
