#include "products/run-linux/library_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace vellum_run {
namespace {

constexpr const char* LIBRARY_FOLDERS[] = {"../lib/i386-linux-gnu", "../lib", "../preload"};

// The folder of the running launcher, symbolic links resolved.
std::string own_folder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// folder made absolute and free of "." and "..", or empty when it does not exist.
std::string canonical_folder(const std::string& folder) {
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

std::string find_preload_library(std::string& searched) {
    const std::string base = own_folder();
    searched.clear();
    if (base.empty()) {
        searched = "(the launcher's own folder is unknown: /proc/self/exe cannot be read)";
        return {};
    }
    for (const char* relative : LIBRARY_FOLDERS) {
        const std::string folder = canonical_folder(base + "/" + relative);
        searched += (searched.empty() ? "" : ", ") + base + "/" + relative;
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = folder + "/" + PRELOAD_LIBRARY;
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace vellum_run
