// The import directories of a PE file, read from a view of the file as data
// (never as an image: the file is not trusted to be one).
#include "products/run-windows/pe_imports.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace vellum_run {
namespace {

constexpr WORD MZ_SIGNATURE = 0x5a4d;
constexpr DWORD PE_SIGNATURE = 0x00004550;
// A module name longer than this is no name the loader would take.
constexpr size_t MODULE_NAME_LIMIT = 260;
// Decorated C++ names run long, past the 4096 characters at which the
// Microsoft compiler cuts them only in a file made to look broken.
constexpr size_t FUNCTION_NAME_LIMIT = 8192;
// More descriptors than any real image has: a table with no end stops here.
constexpr unsigned DESCRIPTOR_LIMIT = 4096;
// More functions than any DLL exports: a name table with no end stops here.
constexpr unsigned THUNK_LIMIT = 65536;
// An IMAGE_IMPORT_BY_NAME entry: the hint, then the name.
constexpr DWORD HINT_SIZE = sizeof(WORD);
// Delay-load descriptors whose names are relative addresses, not addresses.
constexpr DWORD DELAY_RVA_BASED = 1;

// The file's bytes with every read checked against its size.
class FileView {
  public:
    FileView(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}

    bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

    template <typename T>
    bool read(uint64_t offset, T& out) const {
        if (!holds(offset, sizeof(T))) {
            return false;
        }
        std::memcpy(&out, data_ + offset, sizeof(T));
        return true;
    }

    // A NUL-ended string at offset, within the file and limit.
    bool read_name(uint64_t offset, size_t limit, std::string& out) const {
        for (uint64_t i = 0; i < limit && holds(offset, i + 1); ++i) {
            const char c = static_cast<char>(data_[offset + i]);
            if (c == '\0') {
                out.assign(reinterpret_cast<const char*>(data_ + offset), static_cast<size_t>(i));
                return !out.empty();
            }
        }
        return false;
    }

  private:
    const unsigned char* data_;
    uint64_t size_;
};

struct Layout {
    uint64_t sections_offset;
    unsigned section_count;
    DWORD image_base;
};

// The file offset of a relative address, through the section that holds it
// (or the headers, which lie at the file's start as they lie in the image).
bool file_offset(const FileView& view, const Layout& layout, DWORD headers_size, DWORD rva, uint64_t& out) {
    if (rva < headers_size) {
        out = rva;
        return true;
    }
    for (unsigned i = 0; i < layout.section_count; ++i) {
        IMAGE_SECTION_HEADER section{};
        if (!view.read(layout.sections_offset + uint64_t{i} * sizeof section, section)) {
            return false;
        }
        const DWORD extent = section.SizeOfRawData;
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
            out = uint64_t{section.PointerToRawData} + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

struct Parser {
    const FileView& view;
    ImportDetail detail;
    Layout layout{};
    DWORD headers_size = 0;
    IMAGE_DATA_DIRECTORY imports{};
    IMAGE_DATA_DIRECTORY delay_imports{};

    bool name_at(DWORD rva, size_t limit, std::string& out) const {
        uint64_t offset = 0;
        return file_offset(view, layout, headers_size, rva, offset) && view.read_name(offset, limit, out);
    }

    // The oldest linkers wrote addresses into delay-load tables, the image
    // base included, where later ones write relative addresses.
    bool relative(DWORD value, bool is_address, DWORD& rva) const {
        if (!is_address) {
            rva = value;
            return true;
        }
        rva = value - layout.image_base;
        return value >= layout.image_base;
    }

    // The names in a table of thunks, each an ordinal or the place of a
    // hint and a name, up to the zero that ends it.
    bool read_functions(DWORD table, bool addresses, std::vector<std::string>& out) const {
        uint64_t offset = 0;
        if (!file_offset(view, layout, headers_size, table, offset)) {
            return false;
        }
        for (unsigned i = 0; i < THUNK_LIMIT; ++i) {
            DWORD thunk = 0;
            if (!view.read(offset + uint64_t{i} * sizeof thunk, thunk)) {
                return false;
            }
            if (thunk == 0) {
                return true;
            }
            if ((thunk & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            DWORD entry = 0;
            std::string name;
            if (!relative(thunk, addresses, entry) ||
                !name_at(entry + HINT_SIZE, FUNCTION_NAME_LIMIT, name)) {
                return false;
            }
            out.push_back(std::move(name));
        }
        return false;
    }

    bool read_imports(std::vector<ImportedDll>& out) const {
        if (imports.VirtualAddress == 0) {
            return true;
        }
        uint64_t offset = 0;
        if (!file_offset(view, layout, headers_size, imports.VirtualAddress, offset)) {
            return false;
        }
        for (unsigned i = 0; i < DESCRIPTOR_LIMIT; ++i) {
            IMAGE_IMPORT_DESCRIPTOR d{};
            if (!view.read(offset + uint64_t{i} * sizeof d, d)) {
                return false;
            }
            if (d.Name == 0 && d.FirstThunk == 0) {
                return true;
            }
            ImportedDll dll;
            if (!name_at(d.Name, MODULE_NAME_LIMIT, dll.name)) {
                return false;
            }
            // A bound table with no copy of its names holds addresses only.
            const bool names_kept = d.OriginalFirstThunk != 0 || d.TimeDateStamp == 0;
            const DWORD table = d.OriginalFirstThunk != 0 ? d.OriginalFirstThunk : d.FirstThunk;
            if (detail == ImportDetail::functions && names_kept &&
                !read_functions(table, false, dll.functions)) {
                return false;
            }
            out.push_back(std::move(dll));
        }
        return false;
    }

    bool read_delay_imports(std::vector<ImportedDll>& out) const {
        if (delay_imports.VirtualAddress == 0) {
            return true;
        }
        uint64_t offset = 0;
        if (!file_offset(view, layout, headers_size, delay_imports.VirtualAddress, offset)) {
            return false;
        }
        for (unsigned i = 0; i < DESCRIPTOR_LIMIT; ++i) {
            IMAGE_DELAYLOAD_DESCRIPTOR d{};
            if (!view.read(offset + uint64_t{i} * sizeof d, d)) {
                return false;
            }
            if (d.DllNameRVA == 0) {
                return true;
            }
            const bool addresses = (d.Attributes.AllAttributes & DELAY_RVA_BASED) == 0;
            DWORD name = 0;
            ImportedDll dll;
            if (!relative(d.DllNameRVA, addresses, name) || !name_at(name, MODULE_NAME_LIMIT, dll.name)) {
                return false;
            }
            DWORD table = 0;
            if (detail == ImportDetail::functions && d.ImportNameTableRVA != 0 &&
                (!relative(d.ImportNameTableRVA, addresses, table) ||
                 !read_functions(table, addresses, dll.functions))) {
                return false;
            }
            out.push_back(std::move(dll));
        }
        return false;
    }
};

PeImports parse(const FileView& view, ImportDetail detail) {
    PeImports result{PeRead::not_pe, 0, false, false, false, {}, {}};
    IMAGE_DOS_HEADER dos{};
    if (!view.read(0, dos) || dos.e_magic != MZ_SIGNATURE || dos.e_lfanew <= 0) {
        return result;
    }
    const uint64_t pe = static_cast<uint64_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    if (!view.read(pe, signature) || signature != PE_SIGNATURE || !view.read(pe + sizeof signature, file)) {
        return result;
    }
    result.machine = file.Machine;
    result.is_dll = (file.Characteristics & IMAGE_FILE_DLL) != 0;
    result.large_address_aware = (file.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
    const uint64_t optional_offset = pe + sizeof signature + sizeof file;
    WORD magic = 0;
    if (!view.read(optional_offset, magic)) {
        result.status = PeRead::broken;
        return result;
    }
    result.wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (file.Machine != IMAGE_FILE_MACHINE_I386 || magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        result.status = PeRead::other_machine;
        return result;
    }
    IMAGE_OPTIONAL_HEADER32 optional{};
    const uint64_t directories_end = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    if (file.SizeOfOptionalHeader < directories_end || !view.read(optional_offset, optional)) {
        result.status = PeRead::broken;
        return result;
    }
    Parser parser{view, detail};
    parser.layout = {optional_offset + file.SizeOfOptionalHeader, file.NumberOfSections, optional.ImageBase};
    parser.headers_size = optional.SizeOfHeaders;
    // Directories beyond the count the header gives, or beyond the optional
    // header's own size, are not there.
    const uint64_t room = (file.SizeOfOptionalHeader - directories_end) / sizeof(IMAGE_DATA_DIRECTORY);
    const uint64_t count = optional.NumberOfRvaAndSizes < room ? optional.NumberOfRvaAndSizes : room;
    if (count > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        parser.imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }
    if (count > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
        parser.delay_imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    }
    if (!parser.read_imports(result.dlls) || !parser.read_delay_imports(result.delayed)) {
        result.status = PeRead::broken;
        return result;
    }
    result.status = PeRead::ok;
    return result;
}

}  // namespace

PeImports read_pe_imports(const std::wstring& path, ImportDetail detail) {
    PeImports unreadable{PeRead::unreadable, 0, false, false, false, {}, {}};
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return unreadable;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return unreadable;
    }
    if (size.QuadPart == 0) {
        CloseHandle(file);
        return {PeRead::not_pe, 0, false, false, false, {}, {}};
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (mapping == nullptr) {
        return unreadable;
    }
    const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (data == nullptr) {
        return unreadable;
    }
    PeImports result = parse(
        FileView(static_cast<const unsigned char*>(data), static_cast<uint64_t>(size.QuadPart)), detail);
    UnmapViewOfFile(data);
    return result;
}

}  // namespace vellum_run
