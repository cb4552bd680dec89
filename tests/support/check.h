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

}  // namespace vellum::test_support
