// Whether this build runs under AddressSanitizer or ThreadSanitizer
// (scripts/sanitize.sh). Such a build needs terabytes of address space for its
// shadow memory and runs several times slower.
#pragma once

namespace zp {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED_BUILD = true;
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif

}  // namespace zp
