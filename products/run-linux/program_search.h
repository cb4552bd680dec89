#pragma once

#include <string>

namespace vellum_run {

struct SearchResult {
    std::string path;  // the file to run; empty when none was found
    int error = 0;     // why not: ENOENT, or EACCES when only files that cannot be run were found
};

// The file a shell would run for name: name itself when it holds a slash,
// else the first executable regular file of that name in a PATH folder (an
// empty entry is the working folder; PATH unset searches /usr/bin and /bin).
SearchResult find_program(const std::string& name);

}  // namespace vellum_run
