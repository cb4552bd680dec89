// The verdict table: figures and the verdict they must give, shared by the
// Linux test and the one under Wine. MiB-sized figures over a 4 GiB space of
// which 2 GiB is usable, with a heap limit of 1 GiB, unless a case says.
#pragma once

#include <cstdint>

#include "products/refusal/verdict.h"

namespace verdict_table {

using vellum::refusal::refusal_figures;
using vellum::refusal::verdict;

inline constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t USABLE = 2048 * MIB;
inline constexpr std::uint64_t LIMIT = 1024 * MIB;

struct verdict_case {
    const char* name;
    refusal_figures figures;
    verdict expected;
};

// request, space needed, heap limit, usable space, free total, largest free,
// commit known, commit left
inline constexpr verdict_case CASES[] = {
    {"larger than the usable space",
     {3000 * MIB, 3000 * MIB, LIMIT, USABLE, 1500 * MIB, 400 * MIB, true, 0},
     vellum::refusal::VERDICT_BEYOND_ANY_BLOCK},
    {"only its chunk's rounding passes the usable space",
     {USABLE, USABLE + 64 * 1024, 4096 * MIB, USABLE, USABLE, USABLE, false, 0},
     vellum::refusal::VERDICT_BEYOND_ANY_BLOCK},
    {"exactly the usable space is not beyond it",
     {USABLE - 64, USABLE, 4096 * MIB, USABLE, 100 * MIB, 100 * MIB, false, 0},
     vellum::refusal::VERDICT_USED_UP},
    {"above the heap's limit with room to spare",
     {LIMIT + 1, LIMIT + 64 * 1024, LIMIT, USABLE, 1800 * MIB, 1700 * MIB, false, 0},
     vellum::refusal::VERDICT_HEAP_LIMIT},
    {"above the heap's limit in a space in pieces",
     {1500 * MIB, 1500 * MIB, LIMIT, USABLE, 1800 * MIB, 10 * MIB, false, 0},
     vellum::refusal::VERDICT_HEAP_LIMIT},
    {"at the heap's limit is no refusal of the limit's",
     {LIMIT, LIMIT + 64 * 1024, LIMIT, USABLE, 1800 * MIB, 1700 * MIB, false, 0},
     vellum::refusal::VERDICT_USED_UP},
    {"enough free in total, no range large enough",
     {16 * MIB, 16 * MIB + 64 * 1024, LIMIT, USABLE, 900 * MIB, 1 * MIB, false, 0},
     vellum::refusal::VERDICT_IN_PIECES},
    {"in pieces comes before a short commit",
     {16 * MIB, 16 * MIB, LIMIT, USABLE, 900 * MIB, 1 * MIB, true, 1 * MIB},
     vellum::refusal::VERDICT_IN_PIECES},
    {"free total exactly what is needed, largest a byte short",
     {8 * MIB, 8 * MIB, LIMIT, USABLE, 8 * MIB, 8 * MIB - 1, false, 0},
     vellum::refusal::VERDICT_IN_PIECES},
    {"a range exactly large enough is no pieces",
     {8 * MIB, 8 * MIB, LIMIT, USABLE, 8 * MIB, 8 * MIB, false, 0},
     vellum::refusal::VERDICT_USED_UP},
    {"room in the space, the commit left short",
     {256 * MIB, 256 * MIB, LIMIT, USABLE, 1800 * MIB, 1200 * MIB, true, 32 * MIB},
     vellum::refusal::VERDICT_COMMIT_LIMIT},
    {"commit left a byte short",
     {256 * MIB, 256 * MIB, LIMIT, USABLE, 1800 * MIB, 1200 * MIB, true, 256 * MIB - 1},
     vellum::refusal::VERDICT_COMMIT_LIMIT},
    {"commit left exactly what is needed",
     {256 * MIB, 256 * MIB, LIMIT, USABLE, 1800 * MIB, 1200 * MIB, true, 256 * MIB},
     vellum::refusal::VERDICT_USED_UP},
    {"no commit limit: its figure means nothing",
     {256 * MIB, 256 * MIB, LIMIT, USABLE, 1800 * MIB, 1200 * MIB, false, 0},
     vellum::refusal::VERDICT_USED_UP},
    {"little free at all",
     {4 * MIB, 4 * MIB, LIMIT, USABLE, 1 * MIB, 512 * 1024, false, 0},
     vellum::refusal::VERDICT_USED_UP},
    {"little free and the commit short too",
     {4 * MIB, 4 * MIB, LIMIT, USABLE, 1 * MIB, 512 * 1024, true, 0},
     vellum::refusal::VERDICT_COMMIT_LIMIT},
    {"nothing free", {1, 4096, LIMIT, USABLE, 0, 0, false, 0}, vellum::refusal::VERDICT_USED_UP},
    {"a 4 GiB request from an overflowing product",
     {std::uint64_t{1} << 32, std::uint64_t{1} << 32, LIMIT, 4096 * MIB - 12288, 4000 * MIB, 2500 * MIB,
      false, 0},
     vellum::refusal::VERDICT_BEYOND_ANY_BLOCK},
};

}  // namespace verdict_table
