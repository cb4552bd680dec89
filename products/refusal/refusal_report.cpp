#include "products/refusal/refusal_report.h"

#include "heap/heap_state.h"
#include "include/VellumNewStatistics.h"
#include "products/statistics/product_statistics.h"

namespace vellum::refusal {

namespace {

using statistics::report_text;

// The chunk's header and the slack of aligning its start.
constexpr std::uint64_t CHUNK_EXTRA = 2 * CHUNK_HEADER_SIZE + CHUNK_ALIGNMENT;

const char* overcommit_name(int mode) {
    switch (mode) {
        case space::OVERCOMMIT_HEURISTIC:
            return " (heuristic)";
        case space::OVERCOMMIT_ALWAYS:
            return " (always)";
        case space::OVERCOMMIT_STRICT:
            return " (strict)";
        default:
            return "";
    }
}

void write_heap(report_text& out, const refusal_report& r) {
    out << "  heap: ";
    out.bytes(r.heap_in_use) << " in use, ";
    out.bytes(r.heap_free) << " free, largest free chunk ";
    out.bytes(r.heap_largest_free_chunk) << "\n";
}

void write_space(report_text& out, const refusal_report& r) {
    if (!r.space_known) {
        out << "  address space: the system's list of it could not be read\n";
        return;
    }
    const space::space_summary& s = r.space;
    out << "  address space: ";
    out.bytes(s.placeable_free_total) << " free in total, largest free range ";
    out.bytes(s.largest_free_size) << " at ";
    out.address(s.largest_free_base) << ", ";
    out.count(s.roomy_free_ranges, "free range", "free ranges") << " of 64 KiB or more; ";
    out.bytes(s.out_of_reach) << " out of the process's reach\n";
}

void write_commit(report_text& out, const space::commit_figures& c) {
    if (c.has_process_commit) {
        out << "  commit: ";
        out.bytes(c.process_commit_left) << " left of the system's commit limit of ";
        out.bytes(c.process_commit_limit) << "\n";
        return;
    }
    out << "  commit: RLIMIT_AS ";
    if (c.has_address_limit) {
        out.bytes(c.address_limit) << " with ";
        out.bytes(c.address_held) << " held";
    } else {
        out << "unlimited";
    }
    out << "; overcommit ";
    if (c.overcommit_mode == space::OVERCOMMIT_UNKNOWN) {
        out << "unknown";
    } else {
        out << static_cast<std::uint64_t>(c.overcommit_mode) << overcommit_name(c.overcommit_mode);
    }
    if (c.has_system_commit) {
        out << ", CommitLimit ";
        out.bytes(c.commit_limit) << ", Committed_AS ";
        out.bytes(c.committed);
    }
    if (c.known) {
        out << "; ";
        out.bytes(c.left) << " left\n";
    } else {
        out << "; no commit limit applies\n";
    }
}

// The verdict and the figures behind it: "in pieces (N free in total, but
// the largest range is M)".
void write_verdict_figures(report_text& out, const refusal_report& r) {
    const refusal_figures& f = r.figures;
    out << verdict_sentence(r.decided) << " (";
    switch (r.decided) {
        case VERDICT_USED_UP:
            out.bytes(f.free_total) << " free in total";
            break;
        case VERDICT_IN_PIECES:
            out.bytes(f.free_total) << " free in total, but the largest range is ";
            out.bytes(f.largest_free);
            break;
        case VERDICT_COMMIT_LIMIT:
            out.bytes(f.commit_left) << " left to commit";
            break;
        case VERDICT_BEYOND_ANY_BLOCK:
            out << "a process can hold at most ";
            out.bytes(f.usable_space);
            break;
        case VERDICT_HEAP_LIMIT:
            out << "the heap takes requests of at most ";
            out.bytes(f.heap_limit);
            break;
        case VERDICT_COUNT:
            break;
    }
    out << ")";
}

void write_verdict(report_text& out, const refusal_report& r) {
    out << "  verdict: ";
    write_verdict_figures(out, r);
    out << ".\n";
}

}  // namespace

std::uint64_t space_needed_for(std::uint64_t request, std::uint64_t granularity) {
    if (request >= space::ADDRESS_SPACE_END) {
        return request;
    }
    return (request + CHUNK_EXTRA + granularity - 1) / granularity * granularity;
}

void take_refusal_report(std::uint64_t request, std::uint64_t heap_limit, refusal_report& out) {
    out = refusal_report{};
    VellumNewStatistics heap{};
    statistics::fill_product_statistics(heap);
    out.heap_in_use = heap.in_use_bytes;
    out.heap_free = heap.free_bytes;
    out.heap_largest_free_chunk = heap.largest_free_chunk;
    out.space_known = space::survey_address_space(out.space);
    out.commit = space::read_commit_figures(out.space.held);

    refusal_figures& f = out.figures;
    f.request = request;
    f.space_needed = space_needed_for(request, space::placement_granularity());
    f.heap_limit = heap_limit;
    // A list that cannot be read tells nothing against the request.
    f.usable_space = out.space_known ? space::usable_space(out.space) : space::ADDRESS_SPACE_END;
    f.free_total = out.space.placeable_free_total;
    f.largest_free = out.space.largest_free_size;
    f.commit_known = out.commit.known;
    f.commit_left = out.commit.left;
    out.decided = decide_verdict(f);
}

void write_refusal_sentence(const refusal_report& r, const statistics::report_sink& sink) {
    report_text out(sink);
    out << "A request for ";
    out.bytes(r.figures.request) << " was refused: ";
    write_verdict_figures(out, r);
    out << ".";
}

void write_refusal_report(const refusal_report& r, const statistics::report_sink& sink) {
    report_text out(sink);
    out << "VellumNew: a request for ";
    out.bytes(r.figures.request) << " was refused\n";
    write_heap(out, r);
    write_space(out, r);
    write_commit(out, r.commit);
    write_verdict(out, r);
}

}  // namespace vellum::refusal
