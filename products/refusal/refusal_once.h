// The report at a refusal goes out once for each verdict in a process: the
// first refusal, and the first of each other kind after it.
#pragma once

#include "products/refusal/verdict.h"

namespace vellum::refusal {

// True for the first caller with v; safe across threads.
bool first_of_verdict(verdict v);

// True once every verdict has been reported: later refusals need no figures.
bool every_verdict_reported();

}  // namespace vellum::refusal
