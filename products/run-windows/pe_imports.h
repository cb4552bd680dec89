#pragma once

#include <string>
#include <vector>

namespace vellum_run {

enum class PeRead {
    ok,
    unreadable,     // cannot be opened or mapped
    not_pe,         // no MZ header, or no PE signature where it points
    broken,         // PE headers or an import table that run outside the file
    other_machine,  // not a 32-bit x86 image (a PE32+ image among them)
};

struct PeImports {
    PeRead status;
    unsigned machine;  // the file header's machine field, when there is one
    bool wide;         // the optional header is PE32+, a 64-bit image's
    bool is_dll;
    // The DLLs named by the import directory, then those of the delay-load
    // directory, as the file spells them.
    std::vector<std::string> names;
    std::vector<std::string> delayed;
};

// Reads the file's headers and both import directories, trusting none of
// its offsets: every one is checked against the file's size.
PeImports read_pe_imports(const std::wstring& path);

}  // namespace vellum_run
