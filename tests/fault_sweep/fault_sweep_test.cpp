// For every kind of platform call that can fail and every one of the first
// calls of that kind a fixed workload makes, refuse that one call and run the
// workload to its end: no crash, the walk clean after every step, no misuse
// of the platform, null with ENOMEM only from the allocation that met the
// refusal (and the same request served right after), and every block held
// across the refusal intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <tuple>

#include "tests/fault_sweep/sweep_workload.h"

namespace vellum::reliability {
namespace {

// How many calls of each kind are swept; VELLUM_FAULT_SWEEP_DEPTH raises it
// for the long form.
constexpr unsigned DEFAULT_DEPTH = 150;

unsigned sweep_depth() {
    const char* text = std::getenv("VELLUM_FAULT_SWEEP_DEPTH");
    if (text == nullptr) {
        return DEFAULT_DEPTH;
    }
    const unsigned long v = std::strtoul(text, nullptr, 10);
    return v == 0 ? DEFAULT_DEPTH : static_cast<unsigned>(v);
}

// A crash ends the whole program; it says first which refusal and step it was.
extern "C" void report_crash(int signal_number) {
    const char* head = "fault sweep: CRASH during ";
    const char* step = current_sweep_step();
    (void)!write(2, head, std::strlen(head));
    (void)!write(2, step, std::strlen(step));
    (void)!write(2, "\n", 1);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_crash_report() {
    struct sigaction action {};
    action.sa_handler = report_crash;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
}

struct refusal {
    sim::call kind;
    sim::error why;
};

// Every call kind that the simulation can refuse; a reservation is refused
// both ways the system reports it.
constexpr refusal REFUSALS[] = {
    {sim::call::reserve, sim::error::other},      {sim::call::reserve, sim::error::address_not_free},
    {sim::call::commit, sim::error::other},       {sim::call::decommit, sim::error::other},
    {sim::call::release, sim::error::other},      {sim::call::query_region, sim::error::other},
    {sim::call::map, sim::error::other},          {sim::call::unmap, sim::error::other},
    {sim::call::record_alloc, sim::error::other}, {sim::call::record_free, sim::error::other},
};

// Without a break, every reservation is refused and nothing is ever trimmed:
// only the search and the calls around mappings take place.
constexpr refusal NO_BREAK_REFUSALS[] = {
    {sim::call::query_region, sim::error::other},
    {sim::call::map, sim::error::other},
    {sim::call::unmap, sim::error::other},
};

// A fallback mapping becomes break space without front alignment, so with
// misaligned mappings only refusals that cannot lead to one are swept there:
// the mapped chunks' own alignment correction is what that layout tests.
constexpr refusal MISALIGNED_MAP_REFUSALS[] = {
    {sim::call::map, sim::error::other},         {sim::call::unmap, sim::error::other},
    {sim::call::decommit, sim::error::other},    {sim::call::release, sim::error::other},
    {sim::call::record_free, sim::error::other},
};

constexpr sweep_layout BREAK_LAYOUTS[] = {sweep_layout::open, sweep_layout::obstacles,
                                          sweep_layout::low_space_free, sweep_layout::coarse};
constexpr const char* LAYOUT_NAMES[] = {"open",     "obstacles", "low_space_free",
                                        "no_break", "coarse",    "misaligned_maps"};

class fault_sweep : public ::testing::TestWithParam<std::tuple<sweep_layout, refusal>> {
  protected:
    static void SetUpTestSuite() { install_crash_report(); }
};

TEST_P(fault_sweep, EveryRefusedCallIsSurvived) {
    const sweep_layout layout = std::get<0>(GetParam());
    const refusal r = std::get<1>(GetParam());
    const sweep_outcome baseline = run_sweep_workload(layout, sweep_fault{r.kind, r.why, NO_FAULT});
    ASSERT_TRUE(baseline.ok) << baseline.failure;

    const unsigned made = baseline.calls[static_cast<int>(r.kind)];
    const unsigned depth = made < sweep_depth() ? made : sweep_depth();
    unsigned fired = 0;
    unsigned refused_allocations = 0;
    for (unsigned i = 0; i < depth; ++i) {
        const sweep_outcome o = run_sweep_workload(layout, sweep_fault{r.kind, r.why, i});
        EXPECT_TRUE(o.ok) << layout_name(layout) << ", " << call_name(r.kind) << " call " << i
                          << " refused: " << o.failure;
        fired += o.fired ? 1 : 0;
        refused_allocations += o.allocation_refused ? 1 : 0;
    }
    if (depth > 0) {
        EXPECT_GT(fired, 0u) << "no refusal ever happened";
    }
    std::printf(
        "fault sweep, %s, %s%s: %u calls in the workload, %u swept, %u refusals happened, %u of them "
        "refused an allocation\n",
        layout_name(layout), call_name(r.kind),
        r.why == sim::error::address_not_free ? " (address not free)" : "", made, depth, fired,
        refused_allocations);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<sweep_layout, refusal>>& info) {
    const refusal r = std::get<1>(info.param);
    std::string name = LAYOUT_NAMES[static_cast<int>(std::get<0>(info.param))];
    name += "_";
    name += call_name(r.kind);
    if (r.why == sim::error::address_not_free) {
        name += "_not_free";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(with_break, fault_sweep,
                         ::testing::Combine(::testing::ValuesIn(BREAK_LAYOUTS),
                                            ::testing::ValuesIn(REFUSALS)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(without_break, fault_sweep,
                         ::testing::Combine(::testing::Values(sweep_layout::no_break),
                                            ::testing::ValuesIn(NO_BREAK_REFUSALS)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(misaligned_maps, fault_sweep,
                         ::testing::Combine(::testing::Values(sweep_layout::misaligned_maps),
                                            ::testing::ValuesIn(MISALIGNED_MAP_REFUSALS)),
                         case_name);

// The workload reaches every call site that the sweep refuses, in each layout;
// otherwise the sweep above would pass by testing nothing.
std::span<const refusal> refusals_for(sweep_layout layout) {
    switch (layout) {
        case sweep_layout::no_break:
            return NO_BREAK_REFUSALS;
        case sweep_layout::misaligned_maps:
            return MISALIGNED_MAP_REFUSALS;
        default:
            return REFUSALS;
    }
}

class sweep_coverage : public ::testing::TestWithParam<sweep_layout> {};

TEST_P(sweep_coverage, WorkloadMakesEveryKindOfCall) {
    const sweep_outcome baseline =
        run_sweep_workload(GetParam(), sweep_fault{sim::call::reserve, sim::error::other, NO_FAULT});
    ASSERT_TRUE(baseline.ok) << baseline.failure;
    for (const refusal& r : refusals_for(GetParam())) {
        EXPECT_GT(baseline.calls[static_cast<int>(r.kind)], 0u) << call_name(r.kind);
    }
}

std::string layout_case_name(const ::testing::TestParamInfo<sweep_layout>& info) {
    return LAYOUT_NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(all, sweep_coverage,
                         ::testing::Values(sweep_layout::open, sweep_layout::obstacles,
                                           sweep_layout::low_space_free, sweep_layout::no_break,
                                           sweep_layout::coarse),
                         layout_case_name);

}  // namespace
}  // namespace vellum::reliability
