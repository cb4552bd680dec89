#include "products/statistics/exit_report.h"

#include "entry/heap_lock.h"
#include "products/statistics/product_statistics.h"
#include "products/statistics/report_text.h"

namespace vellum::statistics {

namespace {

void write_runtimes(report_text& out, const exit_report& r) {
    out << "  runtimes diverted:";
    unsigned diverted = 0;
    for (unsigned i = 0; i < r.runtime_count; ++i) {
        if (r.runtimes[i].diverted) {
            out << (diverted++ == 0 ? " " : ", ") << r.runtimes[i].module_name;
        }
    }
    out << (diverted == 0 ? " none\n" : "\n");
    for (unsigned i = 0; i < r.runtime_count; ++i) {
        const report_runtime& runtime = r.runtimes[i];
        if (!runtime.diverted) {
            out << "  runtime left alone: " << runtime.module_name << " ("
                << (runtime.reason != nullptr ? runtime.reason : "no reason given") << ")\n";
        }
    }
}

void write_calls(report_text& out, const call_books& books) {
    const std::uint64_t(&calls)[CALL_KIND_COUNT] = books.calls;
    out << "  calls: ";
    out.count(allocations(books), "allocation", "allocations")
        << " (" << calls[CALL_ZEROED] << " zeroed, " << calls[CALL_ALIGNED]
        << " with a stricter alignment), ";
    out.count(calls[CALL_RELEASE], "release", "releases") << ", ";
    out.count(calls[CALL_RESIZE], "resize", "resizes")
        << " (" << calls[CALL_MOVE] << " moved to a new block)\n";
}

// The leaks: every block still held, by the size of its chunk (the block
// and its header word, rounded up to the chunk alignment).
void write_in_use(report_text& out, const exit_figures& f) {
    const in_use_census& census = f.census;
    std::uint64_t blocks = census.mapped_blocks;
    for (const size_class_tally& t : census.classes) {
        blocks += t.blocks;
    }
    out << "  in use at exit: ";
    out.count(blocks, "block", "blocks") << ", ";
    out.bytes(f.record.in_use_bytes) << (census.partial ? " (sizes below from part of the heap)\n" : "\n");
    for (int k = 0; k < SIZE_CLASS_COUNT; ++k) {
        const size_class_tally& t = census.classes[k];
        if (t.blocks == 0) {
            continue;
        }
        const std::uint64_t low = std::uint64_t{1} << k;
        out << "    chunks of " << low << "-" << (low * 2 - 1) << " bytes: ";
        out.count(t.blocks, "block", "blocks") << ", ";
        out.bytes(t.bytes) << "\n";
    }
    if (census.mapped_blocks != 0) {
        out << "    chunks with mappings of their own: ";
        out.count(census.mapped_blocks, "block", "blocks") << ", ";
        out.bytes(census.mapped_bytes) << "\n";
    }
}

void write_system(report_text& out, const VellumNewStatistics& s) {
    out << "  peak in use: ";
    out.bytes(s.in_use_peak_bytes) << "\n";
    out << "  system memory: break ";
    out.bytes(s.break_bytes) << ", ";
    out.count(s.mapped_chunks, "mapping", "mappings") << " of ";
    out.bytes(s.mapped_bytes) << ", peak ";
    out.bytes(s.system_peak_bytes) << "; committed ";
    out.bytes(s.committed_bytes) << ", reserved ";
    out.bytes(s.reserved_bytes) << "\n";
}

void write_lock(report_text& out, const exit_figures& f) {
    out << "  lock: ";
    out.count(f.record.lock_acquisitions, "entry", "entries") << ", ";
    out.count(f.record.lock_waits, "contended", "contended")
        << ", longest wait in the queue " << std::uint64_t{f.longest_wait_us} << " us\n";
}

}  // namespace

void take_exit_figures(exit_figures& out) {
    out = exit_figures{};
    heap_statistics heap{};
    platform::lock_enter(heap_lock);
    note_call(CALL_OTHER);
    fill_product_statistics_locked(out.record, heap);
    fill_in_use_census(the_heap, out.census);
    out.books = the_call_books;
    out.longest_wait_us = heap_lock.crowd.books.longest_sleep_us;
    platform::lock_leave(heap_lock);
}

void write_exit_report(const exit_report& r, const report_sink& sink) {
    report_text out(sink);
    out << "VellumNew report at exit:\n";
    if (r.has_runtimes) {
        write_runtimes(out, r);
    }
    write_calls(out, r.figures.books);
    write_in_use(out, r.figures);
    write_system(out, r.figures.record);
    write_lock(out, r.figures);
    if (r.has_free_range) {
        out << "  largest free address range: ";
        out.bytes(r.largest_free_range) << "\n";
    }
}

}  // namespace vellum::statistics
