// The verdict table of the Linux test, over the Windows build of the
// decision.
#include <cstdio>

#include "products/refusal/verdict.h"
#include "tests/refusal/verdict_cases.h"

int main() {
    int failures = 0;
    for (const verdict_table::verdict_case& c : verdict_table::CASES) {
        const vellum::refusal::verdict got = vellum::refusal::decide_verdict(c.figures);
        if (got != c.expected) {
            ++failures;
            std::printf("FAILED: %s: %s, expected %s\n", c.name, vellum::refusal::verdict_sentence(got),
                        vellum::refusal::verdict_sentence(c.expected));
        }
    }
    if (failures == 0) {
        std::printf("verdict table: all cases passed\n");
    }
    return failures == 0 ? 0 : 1;
}
