#include "products/redirect/aligned_blocks.h"

#include <cstdint>
#include <cstring>

#include "products/redirect/own_blocks.h"

namespace vellum::redirect {

namespace {

constexpr word WORD_BYTES = sizeof(void*);

word address_word(const void* p) { return static_cast<word>(reinterpret_cast<std::uintptr_t>(p)); }

void* at_address(word a) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a)); }

// Where the plain block's address is kept for the aligned block at p.
void** base_slot(word p) { return static_cast<void**>(at_address((p & ~(WORD_BYTES - 1)) - WORD_BYTES)); }

void* plain_block(const void* block) { return *base_slot(address_word(block)); }

// The runtime takes any alignment below a word as a word.
word effective_alignment(word alignment) { return alignment < WORD_BYTES ? WORD_BYTES : alignment; }

bool suits(word p, word alignment, word offset) { return (p + offset) % alignment == 0; }

}  // namespace

bool aligned_arguments_valid(std::size_t size, std::size_t alignment, std::size_t offset) {
    const bool power_of_two = alignment != 0 && (alignment & (alignment - 1)) == 0;
    return power_of_two && (offset == 0 || offset < size);
}

void* own_aligned_allocate(word size, word alignment, word offset) {
    alignment = effective_alignment(alignment);
    // The plain block holds the word, the slide up to alignment and size.
    word padded = 0;
    if (__builtin_add_overflow(size, alignment - 1 + WORD_BYTES, &padded) || offset > padded) {
        return nullptr;
    }
    void* base = own_allocate(padded);
    if (base == nullptr) {
        return nullptr;
    }
    const word lowest = address_word(base) + WORD_BYTES;
    const word p = ((lowest + offset + alignment - 1) & ~(alignment - 1)) - offset;
    *base_slot(p) = base;
    return at_address(p);
}

void own_aligned_release(void* block) { own_release(plain_block(block)); }

word own_aligned_usable_size(const void* block) {
    void* base = plain_block(block);
    return own_usable_size(base) - (address_word(block) - address_word(base));
}

void* own_aligned_resize(void* block, word size, word alignment, word offset) {
    alignment = effective_alignment(alignment);
    void* base = plain_block(block);
    const word lead = address_word(block) - address_word(base);
    word whole = 0;
    if (suits(address_word(block), alignment, offset) && !__builtin_add_overflow(lead, size, &whole) &&
        own_resize_in_place(base, whole) != nullptr) {
        return block;
    }
    void* fresh = own_aligned_allocate(size, alignment, offset);
    if (fresh == nullptr) {
        return nullptr;
    }
    const word old_usable = own_aligned_usable_size(block);
    std::memcpy(fresh, block, old_usable < size ? old_usable : size);
    own_aligned_release(block);
    return fresh;
}

}  // namespace vellum::redirect
