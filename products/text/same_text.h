// Whether two terminated strings are equal, with no call out of the code:
// the redirect's census is read at exit, when the runtimes may already be
// detached, and the map's renderer is pure.
#pragma once

namespace vellum::text {

inline bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace vellum::text
