// Why a request was refused, decided from the figures alone, so that the
// same figures always give the same verdict.
#pragma once

#include <cstdint>

namespace vellum::refusal {

enum verdict : unsigned {
    VERDICT_USED_UP,           // the address space is used up
    VERDICT_IN_PIECES,         // enough is free in total, but no range is large enough
    VERDICT_COMMIT_LIMIT,      // the system lets the process commit no more
    VERDICT_BEYOND_ANY_BLOCK,  // larger than the whole space a process can have
    VERDICT_HEAP_LIMIT,        // above the largest request the product takes
    VERDICT_COUNT,
};

struct refusal_figures {
    std::uint64_t request;       // the bytes asked for
    std::uint64_t space_needed;  // the address space a block of that size takes
    std::uint64_t heap_limit;    // the largest request the product takes
    std::uint64_t usable_space;  // all the space the process could ever hold
    std::uint64_t free_total;
    std::uint64_t largest_free;
    bool commit_known;  // false when no commit limit applies
    std::uint64_t commit_left;
};

// In order: larger than the usable space, above the heap's limit, in
// pieces (enough free in total, no range large enough), the commit left
// short, and otherwise used up.
verdict decide_verdict(const refusal_figures& f);

// One plain sentence, without the figures.
const char* verdict_sentence(verdict v);

}  // namespace vellum::refusal
