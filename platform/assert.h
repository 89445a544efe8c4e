#pragma once
// QV_ASSERT states an invariant the code next to it relies on. Debug and
// sanitizer builds check it and stop at once with the broken rule and its
// place; release builds compile it to nothing, so no code runs for it there.
// An assert is for what the program itself guarantees, never for what an
// archive, a file or a user may do: those get the system's errors.
#if !defined(NDEBUG) || defined(QV_ASSERTS)
#include <cstdio>
#include <cstdlib>

namespace qv::detail {
[[noreturn]] inline void AssertFailed(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, rule);
    std::fflush(stderr);
    std::abort();
}
} // namespace qv::detail

#define QV_ASSERT(rule)                                                                            \
    ((rule) ? static_cast<void>(0) : ::qv::detail::AssertFailed(#rule, __FILE__, __LINE__))
#else
#define QV_ASSERT(rule) static_cast<void>(0)
#endif
