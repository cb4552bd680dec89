#pragma once

#include <string>

namespace vellum_run {

// What a file is, as far as loading the i386 preload library into it goes.
enum class FileKind {
    program_i386,    // an i386 ELF program with a dynamic loader: LD_PRELOAD reaches it
    no_interpreter,  // an i386 ELF file without a dynamic loader (static program or library)
    library_i386,    // an i386 ELF shared library (what the preload library must be)
    elf_64,          // a 64-bit ELF file
    elf_other,       // a 32-bit ELF file for another machine or byte order
    script,          // starts with "#!"
    other,           // none of these
    unreadable,      // cannot be opened or read (errno says why)
};

struct FileInfo {
    FileKind kind = FileKind::unreadable;
    int error = 0;            // errno, for unreadable
    std::string interpreter;  // scripts: the interpreter named after "#!"
    std::string argument;     // scripts: its one optional argument
};

// Reads the start of path: the ELF header and program headers, or the "#!" line.
FileInfo inspect_file(const std::string& path);

}  // namespace vellum_run
