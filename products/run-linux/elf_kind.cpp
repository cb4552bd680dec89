#include "products/run-linux/elf_kind.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellum_run {
namespace {

// The kernel reads at most this much of a "#!" line.
constexpr size_t SCRIPT_LINE_LIMIT = 256;
// Program headers beyond this many are not looked at (real programs have about a dozen).
constexpr unsigned PROGRAM_HEADER_LIMIT = 256;

class File {
  public:
    explicit File(const std::string& path) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    // Bytes read at offset; fewer at the end of the file, -1 on an error.
    ssize_t read_at(void* buffer, size_t size, off_t offset) const {
        ssize_t total = 0;
        while (static_cast<size_t>(total) < size) {
            const ssize_t got = pread(descriptor_, static_cast<char*>(buffer) + total,
                                      size - static_cast<size_t>(total), offset + total);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            total += got;
        }
        return total;
    }

  private:
    int descriptor_;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "#!INTERPRETER [ARGUMENT]": as the kernel splits it, the rest of the line
// after the interpreter, trimmed, is one argument.
FileInfo script_info(const char* start, size_t size) {
    FileInfo info;
    info.kind = FileKind::script;
    std::string line(start + 2, size - 2);
    const size_t end = line.find('\n');
    if (end != std::string::npos) {
        line.resize(end);
    }
    size_t position = 0;
    while (position < line.size() && is_blank(line[position])) {
        ++position;
    }
    size_t name_end = position;
    while (name_end < line.size() && !is_blank(line[name_end])) {
        ++name_end;
    }
    info.interpreter = line.substr(position, name_end - position);
    size_t argument_start = name_end;
    while (argument_start < line.size() && is_blank(line[argument_start])) {
        ++argument_start;
    }
    size_t argument_end = line.size();
    while (argument_end > argument_start && is_blank(line[argument_end - 1])) {
        --argument_end;
    }
    info.argument = line.substr(argument_start, argument_end - argument_start);
    return info;
}

bool has_interpreter(const File& file, const Elf32_Ehdr& header) {
    if (header.e_phentsize != sizeof(Elf32_Phdr) || header.e_phnum > PROGRAM_HEADER_LIMIT) {
        return false;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program_header;
        const off_t offset = static_cast<off_t>(header.e_phoff + i * sizeof program_header);
        if (file.read_at(&program_header, sizeof program_header, offset) != sizeof program_header) {
            return false;
        }
        if (program_header.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

FileKind elf32_kind(const File& file, const Elf32_Ehdr& header) {
    if (header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_386) {
        return FileKind::elf_other;
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        return FileKind::other;
    }
    if (has_interpreter(file, header)) {
        return FileKind::program_i386;
    }
    return header.e_type == ET_DYN ? FileKind::library_i386 : FileKind::no_interpreter;
}

}  // namespace

FileInfo inspect_file(const std::string& path) {
    FileInfo info;
    File file(path);
    char start[SCRIPT_LINE_LIMIT];
    const ssize_t size = file.is_open() ? file.read_at(start, sizeof start, 0) : -1;
    if (size < 0) {
        info.error = errno;
        return info;
    }
    const auto length = static_cast<size_t>(size);
    if (length >= 2 && start[0] == '#' && start[1] == '!') {
        return script_info(start, length);
    }
    info.kind = FileKind::other;
    if (length < EI_NIDENT || std::memcmp(start, ELFMAG, SELFMAG) != 0) {
        return info;
    }
    if (start[EI_CLASS] == ELFCLASS64) {
        info.kind = FileKind::elf_64;
    } else if (start[EI_CLASS] == ELFCLASS32 && length >= sizeof(Elf32_Ehdr)) {
        Elf32_Ehdr header;
        std::memcpy(&header, start, sizeof header);
        info.kind = elf32_kind(file, header);
    }
    return info;
}

}  // namespace vellum_run
