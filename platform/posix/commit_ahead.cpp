// The newest reservation and the one run of read-write pages the layer
// remembers; bounds are 64-bit so that a run may end at 4 GiB.
#include "platform/posix/commit_ahead.h"

namespace vellum::platform {
namespace {

struct span {
    std::uint64_t start;
    std::uint64_t end;  // start == end: none
};

span newest_reservation{0, 0};
span read_write{0, 0};

std::uint64_t end_of(address at, std::uint32_t size) { return std::uint64_t{at} + size; }

}  // namespace

void note_reservation(address base, std::uint32_t size) {
    newest_reservation = span{base, end_of(base, size)};
}

bool already_read_write(address at, std::uint32_t size) {
    return read_write.start <= at && end_of(at, size) <= read_write.end;
}

std::uint32_t commit_span(address at, std::uint32_t size) {
    if (newest_reservation.start <= at && end_of(at, size) <= newest_reservation.end) {
        return static_cast<std::uint32_t>(newest_reservation.end - at);
    }
    return size;
}

// Joined to the run when it overlaps or touches it; otherwise it replaces it.
void note_read_write(address at, std::uint32_t size) {
    const std::uint64_t end = end_of(at, size);
    if (read_write.start < read_write.end && at <= read_write.end && end >= read_write.start) {
        read_write.start = at < read_write.start ? at : read_write.start;
        read_write.end = end > read_write.end ? end : read_write.end;
        return;
    }
    read_write = span{at, end};
}

// Keeps the part of the run below the hole (or above it, for a hole at the
// run's start); pages above a hole in the middle are forgotten, which only
// costs their next commit a system call.
void note_inaccessible(address at, std::uint32_t size) {
    const std::uint64_t end = end_of(at, size);
    if (end <= read_write.start || at >= read_write.end) {
        return;
    }
    if (at > read_write.start) {
        read_write.end = at;
    } else if (end < read_write.end) {
        read_write.start = end;
    } else {
        read_write = span{0, 0};
    }
}

void note_released(address base, std::uint32_t size) {
    note_inaccessible(base, size);
    if (base <= newest_reservation.start && newest_reservation.end <= end_of(base, size)) {
        newest_reservation = span{0, 0};
    }
}

}  // namespace vellum::platform
