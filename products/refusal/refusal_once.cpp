#include "products/refusal/refusal_once.h"

namespace vellum::refusal {

namespace {

constexpr unsigned EVERY_VERDICT = (1u << VERDICT_COUNT) - 1;

unsigned reported_verdicts;

}  // namespace

bool first_of_verdict(verdict v) {
    const unsigned bit = 1u << v;
    return (__atomic_fetch_or(&reported_verdicts, bit, __ATOMIC_ACQ_REL) & bit) == 0;
}

bool every_verdict_reported() {
    return __atomic_load_n(&reported_verdicts, __ATOMIC_ACQUIRE) == EVERY_VERDICT;
}

}  // namespace vellum::refusal
