// The chunk format, the free lists and bins, the heap_state record and the
// heap's named constants. Every heap operation works in these terms.
#pragma once

#include <cstdint>

#include "vm/address_word.h"

namespace vellum {

// --- Named constants ---------------------------------------------------------

// The alignment of every user pointer and the unit of every chunk size: 8 in
// the library and the DLL; a build for callers that expect max_align_t
// alignment (16 on i386) defines VELLUM_CHUNK_ALIGNMENT=16.
#ifndef VELLUM_CHUNK_ALIGNMENT
#define VELLUM_CHUNK_ALIGNMENT 8
#endif
inline constexpr word CHUNK_ALIGNMENT = VELLUM_CHUNK_ALIGNMENT;
static_assert(CHUNK_ALIGNMENT == 8 || CHUNK_ALIGNMENT == 16, "chunks are 8- or 16-aligned");

// The two header words before a user pointer.
inline constexpr word CHUNK_HEADER_SIZE = 8;

// Where in an alignment unit a chunk begins so that its user pointer is
// aligned: 0 with 8-byte alignment, 8 with 16-byte alignment.
inline constexpr word CHUNK_PHASE = (CHUNK_ALIGNMENT - CHUNK_HEADER_SIZE) % CHUNK_ALIGNMENT;

inline constexpr word MIN_CHUNK_SIZE = 16;
inline constexpr word SMALL_LIMIT = 256;
inline constexpr word FAST_REQUEST_DEFAULT = 64;
inline constexpr word TRIM_THRESHOLD_DEFAULT = 0x40000;
inline constexpr word MAP_THRESHOLD_DEFAULT = 0x40000;
inline constexpr std::int32_t MAP_COUNT_MAX_DEFAULT = 65536;
inline constexpr word TOP_PADDING_DEFAULT = 0;
inline constexpr word CONSOLIDATE_TRIGGER = 0x20000;
inline constexpr word FALLBACK_MAP_SIZE = 0x100000;

inline constexpr int FAST_LIST_COUNT = 10;
inline constexpr int BIN_COUNT = 96;
inline constexpr int BIN_MAP_WORDS = 4;
inline constexpr int UNSORTED_BIN = 1;
inline constexpr int FIRST_LARGE_BIN = 32;
inline constexpr int LAST_BIN = 95;

// Flag bits of a chunk's size_word.
inline constexpr word PRIOR_IN_USE = 1;
inline constexpr word IS_MAPPED = 2;
inline constexpr word SIZE_FLAGS = PRIOR_IN_USE | IS_MAPPED;

// Flag bits of fast_limit.
inline constexpr word ANY_FREED = 1;
inline constexpr word FAST_PENDING = 2;

// Flag bit of break_flags.
inline constexpr word BREAK_CONTIGUOUS = 1;

// A request's payload plus the one header word a chunk in use does not share
// (4 bytes), plus what rounding down to CHUNK_ALIGNMENT takes off again.
inline constexpr word REQUEST_PADDING = 4 + (CHUNK_ALIGNMENT - 1);

// Requests from here on are refused: below it, a chunk size plus a minimum
// chunk or the padding of a mapping never wraps. 0xFFFFFFE0 with 8-byte
// alignment.
inline constexpr word REQUEST_LIMIT = 0u - 4 * CHUNK_ALIGNMENT;

// Bytes an old top chunk gives up for the two fence words behind it.
inline constexpr word FENCE_ROOM = 12;

// The word value of a fence chunk: size 4 with PRIOR_IN_USE.
inline constexpr word FENCE_WORD = 4 | PRIOR_IN_USE;

// The word written into trim_threshold while growth releases an old top.
inline constexpr word TRIM_SUPPRESSED = 0xFFFFFFFFu;

// --- Chunks ------------------------------------------------------------------

// A chunk's two header words, then two link words while it is free. A chunk
// in use owns its successor's prior_size word as the end of its payload.
struct chunk {
    word prior_size;
    word size_word;
    chunk* forward;
    chunk* backward;
};

inline word address_of(const void* p) { return static_cast<word>(reinterpret_cast<std::uintptr_t>(p)); }

inline chunk* chunk_at(word address) {
    return reinterpret_cast<chunk*>(static_cast<std::uintptr_t>(address));
}

inline chunk* chunk_plus(const chunk* c, word offset) { return chunk_at(address_of(c) + offset); }

inline chunk* chunk_minus(const chunk* c, word offset) { return chunk_at(address_of(c) - offset); }

inline word size_of(const chunk* c) { return c->size_word & ~SIZE_FLAGS; }

inline void* user_pointer(chunk* c) { return &c->forward; }

inline chunk* chunk_of(void* user) { return chunk_at(address_of(user) - CHUNK_HEADER_SIZE); }

// True when a chunk at address has an aligned user pointer.
inline bool chunk_address_aligned(word address) {
    return (address + CHUNK_HEADER_SIZE) % CHUNK_ALIGNMENT == 0;
}

// Bytes from address up to the first place where a chunk may begin.
inline word chunk_start_gap(word address) { return (CHUNK_PHASE - address) & (CHUNK_ALIGNMENT - 1); }

// --- The heap state ------------------------------------------------------------

struct bin_head {
    chunk* forward;
    chunk* backward;
};

struct heap_state {
    word fast_limit;
    chunk* fast_bins[FAST_LIST_COUNT];
    chunk* top_chunk;
    chunk* split_remainder;
    bin_head bins[BIN_COUNT];
    word bin_map[BIN_MAP_WORDS];
    word trim_threshold;
    word top_padding;
    word map_threshold;
    std::int32_t map_count;
    std::int32_t map_count_max;
    std::int32_t map_count_peak;
    word page_size;
    word break_flags;
    word mapped_bytes;
    word break_bytes;
    word break_bytes_peak;
    word mapped_bytes_peak;
    word total_bytes_peak;
    // The lowest address from which the top chunk's bytes are break space
    // running up to the break; bytes of the top chunk below it (a fallback
    // mapping the break happened to continue) are never trimmed.
    word top_break_floor;
    // Bytes of the mappings made in place of the break; they stay the
    // heap's until the process ends.
    word fallback_bytes;
};

// The one process-wide heap, all zero at load.
extern heap_state the_heap;

// --- Sizes and bin numbers -----------------------------------------------------

// value rounded up to a multiple of page (a power of two); wraps to a value
// below value when none fits in a word.
inline word round_to_page(word value, word page) { return (value + page - 1) & ~(page - 1); }

// Raises a high-water mark of the heap's statistics to value.
inline void note_peak(word value, word& peak) {
    if (value > peak) {
        peak = value;
    }
}

constexpr word chunk_size_for(word request) {
    const word padded = request + REQUEST_PADDING;
    return padded < MIN_CHUNK_SIZE ? MIN_CHUNK_SIZE : (padded & ~(CHUNK_ALIGNMENT - 1));
}

constexpr int fast_list_index(word size) { return static_cast<int>(size / 8 - 2); }

// The highest fast list that chunks reach; the lists above it stay empty.
inline constexpr int LAST_FAST_LIST = fast_list_index(chunk_size_for(FAST_REQUEST_DEFAULT));
static_assert(LAST_FAST_LIST < FAST_LIST_COUNT, "the fast lists hold every fast chunk size");

inline int small_bin_index(word size) { return static_cast<int>(size / 8); }

// Bin 32 to 95 for a chunk of 256 bytes or more: four bins for each power of
// two, all sizes from 16 MiB on in bin 95.
inline int large_bin_index(word size) {
    word x = size >> 8;
    if (x >= 0x10000) {
        return LAST_BIN;
    }
    // Position of the highest set bit of x (x is 1 to 0xFFFF), branch-free.
    word m = 0;
    word shift = static_cast<word>(x > 0xFF) << 3;
    x >>= shift;
    m |= shift;
    shift = static_cast<word>(x > 0xF) << 2;
    x >>= shift;
    m |= shift;
    shift = static_cast<word>(x > 0x3) << 1;
    x >>= shift;
    m |= shift;
    m |= x >> 1;
    return static_cast<int>(FIRST_LARGE_BIN + 4 * m + ((size >> (m + 6)) & 3));
}

inline int bin_index_for(word size) {
    return size < SMALL_LIMIT ? small_bin_index(size) : large_bin_index(size);
}

// --- Bins and lists ------------------------------------------------------------

// The pseudo-chunk of bin i lies two words before its pair, so that its
// forward and backward words are the pair itself.
inline chunk* bin_at(heap_state& state, int i) {
    return chunk_minus(reinterpret_cast<chunk*>(&state.bins[i]), 8);
}

inline chunk* unsorted_bin(heap_state& state) { return bin_at(state, UNSORTED_BIN); }

inline bool bin_is_empty(chunk* head) { return head->backward == head; }

inline void mark_bin(heap_state& state, int i) { state.bin_map[i / 32] |= word{1} << (i % 32); }

inline bool bin_is_marked(const heap_state& state, int i) { return (state.bin_map[i / 32] >> (i % 32)) & 1; }

inline void unlink_chunk(chunk* c) {
    chunk* f = c->forward;
    chunk* b = c->backward;
    f->backward = b;
    b->forward = f;
}

inline chunk* remove_tail(chunk* head) {
    chunk* t = head->backward;
    chunk* b = t->backward;
    head->backward = b;
    b->forward = head;
    return t;
}

inline void insert_at_head(chunk* head, chunk* c) {
    chunk* f = head->forward;
    c->backward = head;
    c->forward = f;
    head->forward = c;
    f->backward = c;
}

inline void insert_between(chunk* c, chunk* b, chunk* f) {
    c->backward = b;
    c->forward = f;
    f->backward = c;
    b->forward = c;
}

inline void make_only_member(chunk* head, chunk* c) {
    head->forward = c;
    head->backward = c;
    c->forward = head;
    c->backward = head;
}

inline void push_fast(chunk** list, chunk* c) {
    c->forward = *list;
    *list = c;
}

inline chunk* pop_fast(chunk** list) {
    chunk* c = *list;
    *list = c->forward;
    return c;
}

void init_heap_state(heap_state& state);

}  // namespace vellum
