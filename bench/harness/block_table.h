// The blocks of the address-space workloads: a table of slots in scratch
// memory, filled from a size mix until a request is refused or a limit is
// reached, each block stamped at both ends from its slot and checked
// before it is released.
#pragma once

#include <cstdint>

#include "bench/harness/index_stamp.h"
#include "bench/harness/random.h"
#include "bench/harness/system.h"

namespace bench {

struct block_slot {
    void* block;  // null: vacant
    std::uint32_t size;
};

class block_table {
  public:
    enum class fill_end { refused, reached, table_full };

    // Null slots when scratch memory was refused. The slots' pages are
    // touched only as they are used: a table sized for the worst case takes
    // address space, not memory.
    explicit block_table(std::uint32_t capacity)
        : slots_(
              static_cast<block_slot*>(sys::untouched_scratch(std::uint64_t{capacity} * sizeof(block_slot)))),
          capacity_(slots_ == nullptr ? 0 : capacity) {}
    ~block_table() { sys::release_scratch(slots_, std::uint64_t{capacity_} * sizeof(block_slot)); }
    block_table(const block_table&) = delete;
    block_table& operator=(const block_table&) = delete;

    bool ready() const { return slots_ != nullptr; }
    std::uint64_t live_bytes() const { return live_bytes_; }
    std::uint64_t operations() const { return operations_; }

    // Allocates sizes drawn from draw into vacant slots, lowest first, until
    // live bytes reach limit or a request is refused.
    template <class Allocator>
    fill_end fill(std::uint32_t (*draw)(xorshift&), xorshift& random, std::uint64_t limit) {
        while (live_bytes_ < limit) {
            const std::uint32_t size = draw(random);
            while (vacant_from_ < used_ && slots_[vacant_from_].block != nullptr) {
                ++vacant_from_;
            }
            const std::uint32_t index = vacant_from_;
            if (index == capacity_) {
                return fill_end::table_full;
            }
            void* block = Allocator::allocate(size);
            ++operations_;
            if (block == nullptr) {
                return fill_end::refused;
            }
            index_stamp(block, index, size);
            slots_[index] = block_slot{block, size};
            used_ = index == used_ ? used_ + 1 : used_;
            live_bytes_ += size;
        }
        return fill_end::reached;
    }

    // Releases each live block on the toss of a coin; false at the first
    // block whose stamp no longer matches. Adds the bytes released to freed.
    template <class Allocator>
    bool release_half(xorshift& random, std::uint64_t& freed) {
        for (std::uint32_t index = 0; index < used_; ++index) {
            if (slots_[index].block != nullptr && random.below(2) == 0) {
                freed += slots_[index].size;
                if (!release<Allocator>(index)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Releases every live block; false at the first whose stamp no longer
    // matches.
    template <class Allocator>
    bool release_all() {
        for (std::uint32_t index = 0; index < used_; ++index) {
            if (slots_[index].block != nullptr && !release<Allocator>(index)) {
                return false;
            }
        }
        used_ = 0;
        vacant_from_ = 0;
        return true;
    }

  private:
    template <class Allocator>
    bool release(std::uint32_t index) {
        block_slot& slot = slots_[index];
        if (!index_stamp_intact(slot.block, index, slot.size)) {
            return false;
        }
        Allocator::release(slot.block);
        ++operations_;
        live_bytes_ -= slot.size;
        slot.block = nullptr;
        vacant_from_ = index < vacant_from_ ? index : vacant_from_;
        return true;
    }

    block_slot* slots_;
    std::uint32_t capacity_;
    std::uint32_t used_ = 0;         // slots below this were filled at least once
    std::uint32_t vacant_from_ = 0;  // no vacant slot below this one
    std::uint64_t live_bytes_ = 0;
    std::uint64_t operations_ = 0;
};

}  // namespace bench
