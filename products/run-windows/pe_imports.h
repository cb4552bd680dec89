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

// How much of each import descriptor to read.
enum class ImportDetail {
    dlls,       // the DLLs' names only
    functions,  // also the functions each DLL is asked for by name
};

struct ImportedDll {
    std::string name;                    // as the file spells it
    std::vector<std::string> functions;  // by name, with ImportDetail::functions; ordinals left out
};

struct PeImports {
    PeRead status;
    unsigned machine;  // the file header's machine field, when there is one
    bool wide;         // the optional header is PE32+, a 64-bit image's
    bool is_dll;
    bool large_address_aware;  // IMAGE_FILE_LARGE_ADDRESS_AWARE in the file header
    // The DLLs of the import directory, then those of the delay-load
    // directory, in the file's order.
    std::vector<ImportedDll> dlls;
    std::vector<ImportedDll> delayed;
};

// Reads the file's headers and both import directories, trusting none of
// its offsets: every one is checked against the file's size.
PeImports read_pe_imports(const std::wstring& path, ImportDetail detail = ImportDetail::dlls);

}  // namespace vellum_run
