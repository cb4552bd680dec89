// The commit left on Windows: what GlobalMemoryStatusEx reports for the
// process, the commit limit (ullTotalPageFile) and what of it is left
// (ullAvailPageFile).
#include <windows.h>

#include "products/space/commit_left.h"

namespace vellum::space {

commit_figures read_commit_figures(std::uint64_t) {
    commit_figures f{};
    f.overcommit_mode = OVERCOMMIT_UNKNOWN;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        f.has_process_commit = true;
        f.process_commit_limit = status.ullTotalPageFile;
        f.process_commit_left = status.ullAvailPageFile;
        f.known = true;
        f.left = status.ullAvailPageFile;
    }
    return f;
}

}  // namespace vellum::space
