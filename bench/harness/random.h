// A small, fast, seeded generator: the same seed gives every allocator the
// same sequence of sizes and choices.
#pragma once

#include <cstdint>

namespace bench {

class xorshift {
  public:
    explicit xorshift(std::uint32_t seed) : state_(seed == 0 ? 1u : seed) {}

    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    // Uniform in [0, bound), by the high half of a 32 x 32 product.
    std::uint32_t below(std::uint32_t bound) {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(next()) * bound) >> 32);
    }

    // Uniform in [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }

  private:
    std::uint32_t state_;
};

}  // namespace bench
