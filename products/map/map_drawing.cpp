#include "products/map/map_drawing.h"

#include "products/map/map_survey.h"
#include "products/map/space_map.h"
#include "products/space/space_survey.h"

namespace vellum::map {

namespace {

// More regions than a process has, as a rule; past it the last region
// takes in the rest of the space.
constexpr unsigned SURVEY_CAPACITY = 8192;

space_region the_survey[SURVEY_CAPACITY];
heap_side the_heap_side;
map_scratch the_scratch;
bool drawing;

// A report sink over a fixed buffer, always terminated; what does not fit
// is cut.
struct text_room {
    char* at;
    char* limit;  // the last byte, kept for the terminator
};

void append_text(void* context, const char* text, std::size_t n) {
    auto& room = *static_cast<text_room*>(context);
    for (std::size_t i = 0; i < n && room.at < room.limit; ++i) {
        *room.at++ = text[i];
    }
    *room.at = '\0';
}

}  // namespace

bool draw_map(const map_request& request, const map_sink& sink) {
    if (__atomic_exchange_n(&drawing, true, __ATOMIC_ACQUIRE)) {
        return false;
    }
    space_map_input input{};
    input.space = the_survey;
    input.space_count = survey_for_map(the_survey, SURVEY_CAPACITY);
    // The survey marks what lies out of reach itself.
    input.reachable_end = SPACE_END;
    input.placement_granularity = static_cast<std::uint32_t>(space::placement_granularity());
    take_heap_side(request.heap_ranges, the_heap_side);
    input.heap = &the_heap_side.cells;
    for (int k = 0; k < MAP_SIZE_CLASS_COUNT; ++k) {
        input.class_blocks[k] = the_heap_side.class_blocks[k];
    }
    input.mapped_blocks = the_heap_side.mapped_blocks;
    input.heap_partial = the_heap_side.partial;
    input.title = request.title;
    input.verdict = request.verdict;
    render_space_map(input, the_scratch, sink);
    __atomic_store_n(&drawing, false, __ATOMIC_RELEASE);
    return true;
}

void compose_title(char* out, unsigned room, unsigned long process_id, const char* program,
                   const char* moment) {
    text_room into{out, out + room - 1};
    *out = '\0';
    const statistics::report_sink sink{append_text, &into};
    statistics::report_text title(sink);
    title << "VellumNew: the address space of process " << std::uint64_t{process_id};
    if (program != nullptr) {
        title << " (" << program << ")";
    }
    title << ", " << moment;
}

void compose_verdict(const refusal::refusal_report& report, char* out, unsigned room) {
    text_room into{out, out + room - 1};
    *out = '\0';
    refusal::write_refusal_sentence(report, statistics::report_sink{append_text, &into});
}

}  // namespace vellum::map
