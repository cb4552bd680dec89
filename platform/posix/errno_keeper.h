// The layer reports its failures through return values and last_error(), so
// no call of it, a probe that fails on purpose included, may leave errno
// changed behind it: the heap alone sets errno, when it refuses a request.
#pragma once

#include <cerrno>

namespace vellum::platform {

class errno_keeper {
  public:
    errno_keeper() : saved_(errno) {}
    ~errno_keeper() { errno = saved_; }
    errno_keeper(const errno_keeper&) = delete;
    errno_keeper& operator=(const errno_keeper&) = delete;

  private:
    int saved_;
};

}  // namespace vellum::platform
