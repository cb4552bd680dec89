// Committing exactly the pages asked costs the break an mprotect on every
// growth. Instead, a commit inside the newest reservation makes the rest of
// that reservation read-write with it, and later commits inside the run
// already read-write make no system call. The pages above the break stay
// untouched, so they cost neither resident memory nor commit charge; only
// the heap's own slack inside its newest reservation becomes accessible.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::platform {

// The layer reserved [base, base + size): the range the break grows into.
void note_reservation(address base, std::uint32_t size);

// Whether every page of [at, at + size) is read-write already.
bool already_read_write(address at, std::uint32_t size);

// How many bytes from at a commit of [at, at + size) makes read-write: up
// to the end of the newest reservation when the pages lie in it.
std::uint32_t commit_span(address at, std::uint32_t size);

// [at, at + size) became read-write, inaccessible (decommitted), or was
// unmapped altogether.
void note_read_write(address at, std::uint32_t size);
void note_inaccessible(address at, std::uint32_t size);
void note_released(address base, std::uint32_t size);

}  // namespace vellum::platform
