// The report at a refusal that VELLUM_REPORT asks for: the figures that tell
// an exhausted address space from a fragmented one, the commit limit and a
// request no process could have, and the verdict they give, written as one
// block through a sink. Nothing here allocates from the heap.
#pragma once

#include <cstdint>

#include "products/refusal/verdict.h"
#include "products/space/commit_left.h"
#include "products/space/space_survey.h"
#include "products/statistics/report_text.h"

namespace vellum::refusal {

struct refusal_report {
    refusal_figures figures;
    verdict decided;
    // The heap's own: what its blocks hold and what it has free inside.
    std::uint32_t heap_in_use;
    std::uint32_t heap_free;
    std::uint32_t heap_largest_free_chunk;
    bool space_known;
    space::space_summary space;
    space::commit_figures commit;
};

// The address space a block of request bytes takes: its chunk's header and
// alignment on top, rounded up to where a mapping may start.
std::uint64_t space_needed_for(std::uint64_t request, std::uint64_t granularity);

// The figures of a refusal of request bytes by a product whose largest
// request is heap_limit, and its verdict. Takes heap_lock for the heap's
// figures, so the caller must not hold it.
void take_refusal_report(std::uint64_t request, std::uint64_t heap_limit, refusal_report& out);

void write_refusal_report(const refusal_report& report, const statistics::report_sink& sink);

// The request and the verdict with its figures as one sentence, with no
// line end: the address-space map's heading at a refusal.
void write_refusal_sentence(const refusal_report& report, const statistics::report_sink& sink);

}  // namespace vellum::refusal
