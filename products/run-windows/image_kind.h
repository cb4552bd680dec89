#pragma once

#include <string>

namespace vellum_run {

enum class ImageKind {
    program_32,     // a 32-bit x86 PE executable
    library_32,     // a 32-bit x86 PE DLL
    other_machine,  // a PE image for another machine or a PE32+ (64-bit) image
    not_pe,         // no MZ header or no PE signature where it points
    unreadable,     // cannot be opened or is too short
};

struct ImageInfo {
    ImageKind kind;
    unsigned machine;  // the file header's machine field, when there is one
    bool wide;         // the optional header is PE32+, a 64-bit image's
};

// What the file at path is, from its DOS and PE headers alone.
ImageInfo inspect_image(const std::wstring& path);

// A short name for a PE machine field ("x64", "ARM64", ...).
const wchar_t* machine_name(unsigned machine);

}  // namespace vellum_run
