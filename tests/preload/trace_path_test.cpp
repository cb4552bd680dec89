// The trace file's name: every "%p" becomes the process id's digits, other
// text stays as it is, and a name cut at its room, in the text or in the
// digits, says it does not fit.
#include "products/trace/trace_path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vellum::preload::trace {
namespace {

constexpr std::size_t ROOMY = 64;
constexpr std::size_t OUT_SIZE = 80;
constexpr char UNTOUCHED = '#';

struct path_case {
    const char* path;
    unsigned long process_id;
    std::size_t room;
    const char* expected;
    bool fits;
};

const path_case PATH_CASES[] = {
    {"trace-%p.txt", 4321, ROOMY, "trace-4321.txt", true},
    {"plain.txt", 4321, ROOMY, "plain.txt", true},
    {"%p", 0, ROOMY, "0", true},
    {"%p", 4294967295ul, ROOMY, "4294967295", true},
    {"%p-%p", 10, ROOMY, "10-10", true},
    {"50%", 7, ROOMY, "50%", true},
    {"%q%", 7, ROOMY, "%q%", true},
    // Room for the name and its terminator with one byte to spare.
    {"ab%p", 123, 7, "ab123", true},
    // Cut inside the digits, and inside the text after them.
    {"ab%p", 123, 5, "ab12", false},
    {"a%pbcd", 9, 4, "a9b", false},
    // Cut before the "%p" is reached.
    {"abcdef%p", 9, 4, "abc", false},
};

TEST(TracePath, ExpandsProcessIdWithinRoom) {
    for (const path_case& c : PATH_CASES) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.room);
        char out[OUT_SIZE];
        std::memset(out, UNTOUCHED, sizeof out);
        EXPECT_EQ(expand_trace_path(c.path, c.process_id, out, c.room), c.fits);
        EXPECT_STREQ(out, c.expected);
        // Nothing is written past the room given.
        for (std::size_t i = c.room; i < sizeof out; ++i) {
            ASSERT_EQ(out[i], UNTOUCHED) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace vellum::preload::trace
