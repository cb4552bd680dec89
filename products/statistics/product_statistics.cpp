#include "products/statistics/product_statistics.h"

#include <cstring>

#include "entry/heap_lock.h"
#include "products/space/space_survey.h"
#include "products/statistics/call_books.h"

namespace vellum::statistics {

namespace {

// The heap's bytes that are neither free nor in a block the product handed
// out. Blocks that went back by another way into the same heap (dlfree
// itself) would leave the books above the heap's own count; that reads as 0.
word overhead_bytes(const heap_statistics& heap, word in_use) {
    return heap.in_use_bytes > in_use ? heap.in_use_bytes - in_use : 0;
}

std::uint32_t as_word(std::uint64_t value) {
    constexpr std::uint64_t WORD_MAX = 0xffffffffu;
    return static_cast<std::uint32_t>(value < WORD_MAX ? value : WORD_MAX);
}

void note_address_space(VellumNewStatistics& out, const space::space_summary& s) {
    out.address_space_free_bytes = as_word(s.placeable_free_total);
    out.address_space_largest_free_base = as_word(s.largest_free_base);
    out.address_space_largest_free_bytes = as_word(s.largest_free_size);
    out.address_space_free_ranges = s.roomy_free_ranges;
}

}  // namespace

void fill_product_statistics_locked(VellumNewStatistics& out, heap_statistics& heap) {
    fill_heap_statistics(the_heap, heap);
    const call_books& books = the_call_books;
    out = VellumNewStatistics{};
    out.size = sizeof(VellumNewStatistics);
    out.in_use_bytes = books.in_use;
    out.in_use_peak_bytes = books.in_use_peak;
    out.committed_bytes = heap.committed_bytes;
    out.reserved_bytes = heap.reserved_bytes;
    out.break_bytes = heap.break_bytes + heap.fallback_bytes;
    out.mapped_bytes = heap.mapped_bytes;
    out.mapped_chunks = heap.mapped_chunks;
    out.mapped_peak_bytes = heap.mapped_peak_bytes;
    out.mapped_peak_chunks = heap.mapped_peak_chunks;
    out.system_peak_bytes = heap.system_peak_bytes;
    out.free_bytes = heap.free_bytes;
    out.free_chunks = heap.free_chunks;
    out.fast_bytes = heap.fast_bytes;
    out.fast_chunks = heap.fast_chunks;
    out.top_bytes = heap.top_bytes;
    out.largest_free_chunk = heap.largest_free_chunk;
    out.overhead_bytes = overhead_bytes(heap, books.in_use);
    out.lock_acquisitions = acquisitions(books);
    out.lock_waits = heap_lock.books.waits;
}

void fill_product_statistics(VellumNewStatistics& out) {
    // The survey reads the system's list outside the lock: it needs nothing
    // of the heap's.
    space::space_summary space{};
    space::survey_address_space(space);
    heap_statistics heap{};
    platform::lock_enter(heap_lock);
    note_call(CALL_OTHER);
    fill_product_statistics_locked(out, heap);
    platform::lock_leave(heap_lock);
    note_address_space(out, space);
}

bool answer_statistics_request(VellumNewStatistics* out) {
    if (out == nullptr) {
        return false;
    }
    if (out->size == sizeof(VellumNewStatistics)) {
        fill_product_statistics(*out);
        return true;
    }
    VellumNewStatistics full{};
    heap_statistics heap{};
    platform::lock_enter(heap_lock);
    note_call(CALL_OTHER);
    fill_product_statistics_locked(full, heap);
    platform::lock_leave(heap_lock);
    full.size = VELLUMNEW_STATISTICS_FIRST_SIZE;
    std::memcpy(out, &full, VELLUMNEW_STATISTICS_FIRST_SIZE);
    return true;
}

}  // namespace vellum::statistics
