#include "products/refusal/verdict.h"

namespace vellum::refusal {

verdict decide_verdict(const refusal_figures& f) {
    if (f.space_needed > f.usable_space) {
        return VERDICT_BEYOND_ANY_BLOCK;
    }
    if (f.request > f.heap_limit) {
        return VERDICT_HEAP_LIMIT;
    }
    if (f.free_total >= f.space_needed && f.largest_free < f.space_needed) {
        return VERDICT_IN_PIECES;
    }
    if (f.commit_known && f.commit_left < f.space_needed) {
        return VERDICT_COMMIT_LIMIT;
    }
    return VERDICT_USED_UP;
}

const char* verdict_sentence(verdict v) {
    switch (v) {
        case VERDICT_USED_UP:
            return "the address space is used up";
        case VERDICT_IN_PIECES:
            return "the address space is in pieces";
        case VERDICT_COMMIT_LIMIT:
            return "the system's commit limit is reached";
        case VERDICT_BEYOND_ANY_BLOCK:
            return "the request is larger than any block a process can have";
        case VERDICT_HEAP_LIMIT:
            return "the request is above the heap's own limit";
        case VERDICT_COUNT:
            break;
    }
    return "no verdict";
}

}  // namespace vellum::refusal
