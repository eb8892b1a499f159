// Whether a test may run its code under an address-space limit (setrlimit
// RLIMIT_AS). The sanitizers reserve far more address space than such a
// limit leaves. GCC names them with macros, clang 14 only through
// __has_feature.
#pragma once

namespace uvo::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UVO_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UVO_UNDER_SANITIZER 1
#endif
#endif

#ifdef UVO_UNDER_SANITIZER
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

}  // namespace uvo::test
