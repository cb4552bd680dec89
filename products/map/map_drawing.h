// One map drawn for a product: the survey of the address space and the
// heap's side (under heap_lock) taken here, with the product's heading and
// verdict, written through the sink. The room for the work is static, so
// one map is drawn at a time.
#pragma once

#include "products/map/heap_side.h"
#include "products/map/svg_text.h"
#include "products/refusal/refusal_report.h"

namespace vellum::map {

struct map_request {
    heap_range_walk heap_ranges;
    const char* title;
    const char* verdict;  // null at exit
};

// False when another map is being drawn.
bool draw_map(const map_request& request, const map_sink& sink);

// "VellumNew: the address space of process PID (PROGRAM), MOMENT" into
// out; the program may be null.
void compose_title(char* out, unsigned room, unsigned long process_id, const char* program,
                   const char* moment);

// The refusal's sentence (the request, the verdict and its figures) into out.
void compose_verdict(const refusal::refusal_report& report, char* out, unsigned room);

}  // namespace vellum::map
