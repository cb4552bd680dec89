// Extra key=value fields of a result line, written into fixed storage as a
// workload goes, so that none of them needs the allocator under test (its
// address space may be full when they are written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bench/harness/system.h"

namespace bench {

inline constexpr std::size_t FIELD_TEXT_BYTES = 16384;

class result_fields {
  public:
    // prefix_key=value; a field that does not fit is left out.
    void add(const char* prefix, const char* key, std::uint64_t value) {
        const std::size_t room = sizeof text_ - length_;
        const int written = std::snprintf(text_ + length_, room, " %s%s=%llu", prefix, key,
                                          static_cast<unsigned long long>(value));
        if (written > 0 && static_cast<std::size_t>(written) < room) {
            length_ += static_cast<std::size_t>(written);
        } else {
            text_[length_] = '\0';
        }
    }

    void add(const char* key, std::uint64_t value) { add("", key, value); }

    void clear() {
        length_ = 0;
        text_[0] = '\0';
    }

    // The address space now, as phase_free, phase_largest_free,
    // phase_ranges and phase_committed (bytes).
    void add_snapshot(const char* phase) {
        const sys::address_space space = sys::address_space_now();
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "as_%s_", phase);
        add(prefix, "free", space.free_bytes);
        add(prefix, "largest_free", space.largest_free);
        add(prefix, "ranges", space.free_ranges);
        add(prefix, "committed", space.committed_bytes);
    }

    const char* text() const { return text_; }

  private:
    char text_[FIELD_TEXT_BYTES] = {};
    std::size_t length_ = 0;
};

}  // namespace bench
