// errno as the caller left it, put back once a call has succeeded: the system
// calls behind a successful allocation or release may fail on the way (a
// probe of the address space, a mapping tried before the break) and leave
// their error behind, which the caller must not see.
#pragma once

#include <cerrno>

namespace vellum::preload {

class errno_keeper {
  public:
    errno_keeper() : saved_(errno) {}

    // Passes block on, with errno restored when it is not null.
    void* pass_on(void* block) const {
        if (block != nullptr) {
            restore();
        }
        return block;
    }

    void restore() const { errno = saved_; }

  private:
    int saved_;
};

}  // namespace vellum::preload
