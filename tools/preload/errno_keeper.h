// errno as the caller left it, put back once a call has succeeded: the system
// calls behind a successful allocation or release may fail on the way (a
// probe of the address space, a mapping tried before the break) and leave
// their error behind, which the caller must not see.
#pragma once

#include <cerrno>

namespace vellum::preload {

// This thread's errno, looked up once per thread: asking the C library for
// its address on every call would cost more than a small allocation itself.
inline int& this_thread_errno() {
    static thread_local int* address __attribute__((tls_model("initial-exec"))) = nullptr;
    if (__builtin_expect(address == nullptr, 0)) {
        address = &errno;
    }
    return *address;
}

class errno_keeper {
  public:
    errno_keeper() : errno_(this_thread_errno()), saved_(errno_) {}

    // Passes block on, with errno restored when it is not null.
    void* pass_on(void* block) const {
        if (block != nullptr) {
            restore();
        }
        return block;
    }

    void restore() const { errno_ = saved_; }

  private:
    int& errno_;
    int saved_;
};

}  // namespace vellum::preload
