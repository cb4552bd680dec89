#include "products/map/map_drawing.h"

#include "products/map/space_map.h"

namespace vellum::map {

namespace {

heap_side the_heap_side;
map_scratch the_scratch;
bool drawing;

class title_text {
  public:
    title_text(char* out, unsigned room) : out_(out), limit_(out + room - 1) {}
    ~title_text() { *out_ = '\0'; }
    title_text(const title_text&) = delete;
    title_text& operator=(const title_text&) = delete;

    title_text& operator<<(const char* text) {
        while (*text != '\0' && out_ < limit_) {
            *out_++ = *text++;
        }
        return *this;
    }
    title_text& operator<<(unsigned long value) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && out_ < limit_) {
            *out_++ = digits[--n];
        }
        return *this;
    }

  private:
    char* out_;
    char* limit_;
};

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
    take_heap_side(request.heap_ranges, the_heap_side);
    space_map_input input{};
    input.space = request.survey;
    input.space_count = request.survey_count;
    input.heap = &the_heap_side.cells;
    input.reachable_end = request.reachable_end;
    input.placement_granularity = request.placement_granularity;
    for (int k = 0; k < MAP_SIZE_CLASS_COUNT; ++k) {
        input.class_blocks[k] = the_heap_side.class_blocks[k];
    }
    input.mapped_blocks = the_heap_side.mapped_blocks;
    input.title = request.title;
    input.verdict = request.verdict;
    render_space_map(input, the_scratch, sink);
    __atomic_store_n(&drawing, false, __ATOMIC_RELEASE);
    return true;
}

void compose_title(char* out, unsigned room, unsigned long process_id, const char* program,
                   const char* moment) {
    title_text title(out, room);
    title << "VellumNew: the address space of process " << process_id;
    if (program != nullptr) {
        title << " (" << program << ")";
    }
    title << ", " << moment;
}

}  // namespace vellum::map

namespace vellum::map {

void compose_verdict(const refusal::refusal_report& report, char* out, unsigned room) {
    text_room into{out, out + room - 1};
    *out = '\0';
    refusal::write_refusal_sentence(report, statistics::report_sink{append_text, &into});
}

}  // namespace vellum::map
