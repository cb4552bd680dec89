#include "products/trace/thread_numbers.h"

namespace vellum::preload::trace {

namespace {

// The largest number; threads past it share it.
constexpr std::uint32_t LAST_THREAD_NUMBER = 0xFFFF;

std::uint32_t threads_seen;

// The number plus one, 0 before the first call. Initial-exec TLS lives in the
// static TLS block, so reading it never allocates.
[[gnu::tls_model("initial-exec")]] thread_local std::uint32_t number_plus_one;

}  // namespace

std::uint16_t current_thread_number() {
    if (number_plus_one == 0) {
        number_plus_one = (threads_seen < LAST_THREAD_NUMBER ? threads_seen++ : LAST_THREAD_NUMBER) + 1;
    }
    return static_cast<std::uint16_t>(number_plus_one - 1);
}

}  // namespace vellum::preload::trace
