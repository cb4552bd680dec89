// The report at exit that VELLUM_REPORT asks for: the statistics record in
// words, written as one block of lines through a sink, so that each product
// only gathers its figures and says where the text goes. Nothing here calls
// the system or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/VellumNewStatistics.h"
#include "products/statistics/call_books.h"
#include "products/statistics/in_use_census.h"
#include "products/statistics/report_text.h"

namespace vellum::statistics {

// A C runtime of the process and what the product did with it.
struct report_runtime {
    const char* module_name;
    bool diverted;
    const char* reason;  // why it was left alone; null when diverted
};

// What the heap and its lock tell at exit.
struct exit_figures {
    VellumNewStatistics record;
    call_books books;
    in_use_census census;
    std::uint32_t longest_wait_us;  // the longest a thread waited in the lock's queue
};

struct exit_report {
    exit_figures figures;
    // Windows: the runtimes found; has_runtimes false leaves the lines out.
    const report_runtime* runtimes;
    unsigned runtime_count;
    bool has_runtimes;
    // 32-bit processes: the largest stretch of address space nothing holds.
    std::uint64_t largest_free_range;
    bool has_free_range;
};

// Takes heap_lock (counted as an acquisition) for the walk.
void take_exit_figures(exit_figures& out);

void write_exit_report(const exit_report& report, const report_sink& sink);

}  // namespace vellum::statistics
