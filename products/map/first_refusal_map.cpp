#include "products/map/first_refusal_map.h"

#include "products/map/map_drawing.h"

namespace vellum::map {

namespace {

constexpr unsigned VERDICT_ROOM = 512;

bool refusal_drawn;
// The refusal's sentence, kept off the stack.
char verdict[VERDICT_ROOM];

}  // namespace

bool refusal_map_taken() { return __atomic_load_n(&refusal_drawn, __ATOMIC_ACQUIRE); }

void draw_at_first_refusal(const refusal::refusal_report& report, map_drawer draw) {
    if (!__atomic_exchange_n(&refusal_drawn, true, __ATOMIC_ACQ_REL)) {
        compose_verdict(report, verdict, sizeof verdict);
        draw("at the first refused request", verdict);
    }
}

}  // namespace vellum::map
