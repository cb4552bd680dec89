#include "products/run-linux/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vellum_run {
namespace {

constexpr const char* DEFAULT_SEARCH_PATH = "/usr/bin:/bin";

bool is_regular_file(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

SearchResult find_program(const std::string& name) {
    SearchResult result;
    if (name.find('/') != std::string::npos) {
        struct stat status;
        if (stat(name.c_str(), &status) != 0) {
            result.error = errno;
        } else if (!S_ISREG(status.st_mode) || access(name.c_str(), X_OK) != 0) {
            result.error = EACCES;
        } else {
            result.path = name;
        }
        return result;
    }
    const char* variable = std::getenv("PATH");
    const std::string search = variable != nullptr ? variable : DEFAULT_SEARCH_PATH;
    result.error = ENOENT;
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) {
            end = search.size();
        }
        const std::string folder = search.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_regular_file(candidate)) {
            if (access(candidate.c_str(), X_OK) == 0) {
                result.path = candidate;
                result.error = 0;
                return result;
            }
            result.error = EACCES;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace vellum_run
