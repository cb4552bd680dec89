#pragma once

#include <string>

namespace vellum_run {

constexpr const char* PRELOAD_LIBRARY = "libVellumNew-malloc.so.1";

// The preload library that belongs to this launcher, as an absolute path,
// found only relative to the launcher's own file: ../lib/i386-linux-gnu/
// (an installed package), ../lib/ (dist/ or an installed prefix) or
// ../preload/ (the build tree). Empty when none exists; searched lists the
// folders looked in.
std::string find_preload_library(std::string& searched);

}  // namespace vellum_run
