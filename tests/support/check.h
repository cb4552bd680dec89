// A tally of failed checks for the test programs that run without a test
// framework (the Windows programs under Wine): each failed check prints what
// it expected, and the program's exit code says whether any failed.
#pragma once

#include <cstdio>

namespace vellum::test_support {

inline int failures = 0;

inline void check(bool ok, const char* what) {
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what);
    }
}

// A check that prints the figure it got and the one it wanted.
inline void check(bool ok, const char* what, unsigned long long got, unsigned long long want) {
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s: %llu against %llu\n", what, got, want);
    }
}

inline void expect_eq(unsigned long long got, unsigned long long want, const char* what) {
    check(got == want, what, got, want);
}

inline void expect_ge(unsigned long long got, unsigned long long want, const char* what) {
    check(got >= want, what, got, want);
}

}  // namespace vellum::test_support
