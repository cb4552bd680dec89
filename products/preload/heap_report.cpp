/*
 * Turns one copy of the heap's figures into the C library's mallinfo structures, plain text lines
 * or XML. take_heap_snapshot fills the copy in a single hold of heap_lock, so the numbers in one
 * answer agree with each other. The converters and writers then read only what they are given. The
 * text report is formatted in a stack buffer and goes straight to write, while the XML goes
 * through the caller's stdio stream. write_malloc_info reads the census, so its snapshot must have
 * been taken with with_census true.
 */
#include "products/preload/heap_report.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "entry/heap_lock.h"
#include "products/statistics/call_books.h"
#include "products/statistics/product_statistics.h"

namespace vellum::preload {

namespace {

// The comparison is made in size_t, before narrowing: 3000000000 gives 2147483647, where a plain
// cast to int would give a negative figure.
int saturated(size_t value) {
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Enough for the longest line of the report: a label and ten digits.
constexpr size_t REPORT_LINE_SIZE = 64;

void write_line(const char* label, unsigned value) {
    char line[REPORT_LINE_SIZE];
    // snprintf returns the length it wanted, not what it stored, and that length goes to write.
    // The label must therefore stay within 50 characters: 50 plus the 13 of "= ", number and
    // newline fill the 63 that fit before the terminator.
    const int length = snprintf(line, sizeof line, "%-17s= %10u\n", label, value);
    if (length <= 0) {
        return;
    }
    // Nothing more can be done about a failed write to standard error.
    if (write(STDERR_FILENO, line, static_cast<size_t>(length)) < 0) {
        return;
    }
}

void write_text(const char* text) {
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        return;
    }
}

// An empty list gets no element, so smallest and largest are printed only when there is a chunk
// for them to describe.
void write_size_element(FILE* stream, const char* name, const free_list_tally& t) {
    if (t.chunks == 0) {
        return;
    }
    fprintf(stream, "  <%s from=\"%u\" to=\"%u\" total=\"%u\" count=\"%u\"/>\n", name, t.smallest, t.largest,
            t.bytes, t.chunks);
}

void write_sizes(FILE* stream, const free_list_census& census) {
    fputs("<sizes>\n", stream);
    for (const free_list_tally& t : census.fast) {
        write_size_element(stream, "size", t);
    }
    // Starting one past UNSORTED_BIN keeps the unsorted chunks out of the "size" elements; they
    // follow under their own name. Bins below that index are not visited.
    for (int i = UNSORTED_BIN + 1; i < BIN_COUNT; ++i) {
        write_size_element(stream, "size", census.bins[i]);
    }
    write_size_element(stream, "unsorted", census.bins[UNSORTED_BIN]);
    fputs("</sizes>\n", stream);
}

void write_totals(FILE* stream, const VellumNewStatistics& s) {
    fprintf(stream, "<total type=\"fast\" count=\"%u\" size=\"%u\"/>\n", s.fast_chunks, s.fast_bytes);
    // Free figures include the fast ones, so 10 free chunks with 4 fast leave 6 here. The
    // subtraction is unsigned and would wrap if fast ever exceeded free.
    fprintf(stream, "<total type=\"rest\" count=\"%u\" size=\"%u\"/>\n", s.free_chunks - s.fast_chunks,
            s.free_bytes - s.fast_bytes);
}

void write_space(FILE* stream, unsigned current, unsigned max, unsigned reserved, unsigned committed) {
    fprintf(stream, "<system type=\"current\" size=\"%u\"/>\n", current);
    fprintf(stream, "<system type=\"max\" size=\"%u\"/>\n", max);
    fprintf(stream, "<aspace type=\"total\" size=\"%u\"/>\n", reserved);
    fprintf(stream, "<aspace type=\"mprotect\" size=\"%u\"/>\n", committed);
}

}  // namespace

void take_heap_snapshot(heap_snapshot& out, bool with_census) {
    platform::lock_enter(heap_lock);
    statistics::note_call(statistics::CALL_OTHER);
    statistics::fill_product_statistics_locked(out.figures, out.heap);
    // Done in the same hold of the lock, so that the lists match the figures just filled. Without
    // with_census, out.census is left as the caller had it.
    if (with_census) {
        fill_free_list_census(the_heap, out.census);
    }
    platform::lock_leave(heap_lock);
}

struct mallinfo2 to_mallinfo2(const VellumNewStatistics& s) {
    struct mallinfo2 m {};
    m.arena = s.break_bytes;
    m.ordblks = s.free_chunks - s.fast_chunks;
    m.smblks = s.fast_chunks;
    m.hblks = s.mapped_chunks;
    m.hblkhd = s.mapped_bytes;
    m.usmblks = 0;
    m.fsmblks = s.fast_bytes;
    // Used and free add up to arena: a break space of 1000 with 300 free gives 700 here. Chunks
    // with their own mappings are in neither, only in hblks and hblkhd.
    m.uordblks = s.break_bytes - s.free_bytes;
    m.fordblks = s.free_bytes;
    m.keepcost = s.top_bytes;
    return m;
}

struct mallinfo to_mallinfo(const struct mallinfo2& wide) {
    struct mallinfo m {};
    m.arena = saturated(wide.arena);
    m.ordblks = saturated(wide.ordblks);
    m.smblks = saturated(wide.smblks);
    m.hblks = saturated(wide.hblks);
    m.hblkhd = saturated(wide.hblkhd);
    m.usmblks = saturated(wide.usmblks);
    m.fsmblks = saturated(wide.fsmblks);
    m.uordblks = saturated(wide.uordblks);
    m.fordblks = saturated(wide.fordblks);
    m.keepcost = saturated(wide.keepcost);
    return m;
}

// The heap is the one arena; the totals add the chunks with mappings of
// their own.
void write_malloc_stats(const VellumNewStatistics& s) {
    const unsigned in_use = s.break_bytes - s.free_bytes;
    write_text("Arena 0:\n");
    write_line("system bytes", s.break_bytes);
    write_line("in use bytes", in_use);
    write_text("Total (incl. mmap):\n");
    write_line("system bytes", s.break_bytes + s.mapped_bytes);
    // A mapped chunk counts as wholly in use, so mapped_bytes is added to both totals. With 1000
    // in the break space, 300 of it free, and 500 mapped, the lines read 1000 and 700, then 1500
    // and 1200.
    write_line("in use bytes", in_use + s.mapped_bytes);
    write_line("max mmap regions", s.mapped_peak_chunks);
    write_line("max mmap bytes", s.mapped_peak_bytes);
}

// One heap: its own figures leave out the chunks with mappings of their
// own, which the totals after it count.
void write_malloc_info(const heap_snapshot& snapshot, FILE* stream) {
    const VellumNewStatistics& s = snapshot.figures;
    fputs("<malloc version=\"1\">\n<heap nr=\"0\">\n", stream);
    write_sizes(stream, snapshot.census);
    write_totals(stream, s);
    // The heap's own high-water mark counts the break as it grew, which a
    // break that jumped can leave below what the records hold now.
    const unsigned break_max =
        snapshot.heap.break_peak_bytes > s.break_bytes ? snapshot.heap.break_peak_bytes : s.break_bytes;
    // Reserved and committed figures cover the mapped chunks too, so these are taken off for the
    // heap's own element.
    write_space(stream, s.break_bytes, break_max, s.reserved_bytes - s.mapped_bytes,
                s.committed_bytes - s.mapped_bytes);
    fputs("</heap>\n", stream);
    write_totals(stream, s);
    fprintf(stream, "<total type=\"mmap\" count=\"%u\" size=\"%u\"/>\n", s.mapped_chunks, s.mapped_bytes);
    const unsigned system = s.break_bytes + s.mapped_bytes;
    // The recorded peak is raised to the present size when it lags, so "max" is never printed
    // below "current": a peak of 900 with 1000 held gives 1000.
    const unsigned system_max = s.system_peak_bytes > system ? s.system_peak_bytes : system;
    write_space(stream, system, system_max, s.reserved_bytes, s.committed_bytes);
    fputs("</malloc>\n", stream);
}

}  // namespace vellum::preload
