// What the sanitizers change about a run that tests must allow for.
#pragma once

namespace testing_support {

// ThreadSanitizer holds a signal back until the system call it arrives in (a
// read of standard input, say) returns: a break while a program waits for its
// input acts only once the input comes.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSignalsHeldBackInCalls = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kSignalsHeldBackInCalls = true;
#else
inline constexpr bool kSignalsHeldBackInCalls = false;
#endif
#else
inline constexpr bool kSignalsHeldBackInCalls = false;
#endif

// ThreadSanitizer runs threads so much slower and in such an order that a
// test needing them to hold one another back on one CPU rarely sees it.
inline constexpr bool kThreadsInterleavedOtherwise = kSignalsHeldBackInCalls;

// A build under AddressSanitizer (with UndefinedBehaviorSanitizer beside it) or
// ThreadSanitizer: their runtimes reserve terabytes of address space for
// shadow memory, so an address-space limit (RLIMIT_AS) stops them before the
// program starts, and they open descriptors of their own (a pipe to test
// memory before printing it, the symbolizer), so a small RLIMIT_NOFILE makes
// them report faults that are not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The undefined-behaviour checks that go with AddressSanitizer here read
// memory through a pipe of their own: under a limit of a handful of open
// files they find none, and end the program as if its objects were broken.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kChecksNeedDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kChecksNeedDescriptors = true;
#else
inline constexpr bool kChecksNeedDescriptors = false;
#endif
#else
inline constexpr bool kChecksNeedDescriptors = false;
#endif

}  // namespace testing_support
