#include "products/run-windows/image_kind.h"

#include <windows.h>

namespace vellum_run {
namespace {

constexpr WORD MZ_SIGNATURE = 0x5a4d;
constexpr DWORD PE_SIGNATURE = 0x00004550;
// The PE header must lie within the first part of the file.
constexpr LONG MAX_PE_OFFSET = 0x10000000;

// The PE signature, the file header and the optional header's magic field.
struct PeStart {
    DWORD signature;
    IMAGE_FILE_HEADER file;
    WORD optional_magic;
};

bool read_at(HANDLE file, LONG offset, void* buffer, DWORD size) {
    if (SetFilePointer(file, offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return false;
    }
    DWORD got = 0;
    return ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

ImageInfo classify(HANDLE file) {
    IMAGE_DOS_HEADER dos{};
    if (!read_at(file, 0, &dos, sizeof dos)) {
        return {ImageKind::not_pe, 0, false};
    }
    if (dos.e_magic != MZ_SIGNATURE || dos.e_lfanew <= 0 || dos.e_lfanew > MAX_PE_OFFSET) {
        return {ImageKind::not_pe, 0, false};
    }
    PeStart pe{};
    if (!read_at(file, dos.e_lfanew, &pe, sizeof pe) || pe.signature != PE_SIGNATURE) {
        return {ImageKind::not_pe, 0, false};
    }
    const unsigned machine = pe.file.Machine;
    const bool wide = pe.optional_magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (machine != IMAGE_FILE_MACHINE_I386 || pe.optional_magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        return {ImageKind::other_machine, machine, wide};
    }
    const bool is_dll = (pe.file.Characteristics & IMAGE_FILE_DLL) != 0;
    return {is_dll ? ImageKind::library_32 : ImageKind::program_32, machine, false};
}

}  // namespace

ImageInfo inspect_image(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {ImageKind::unreadable, 0, false};
    }
    const ImageInfo info = classify(file);
    CloseHandle(file);
    return info;
}

const wchar_t* machine_name(unsigned machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386:
            return L"x86";
        case IMAGE_FILE_MACHINE_AMD64:
            return L"x64";
        case IMAGE_FILE_MACHINE_ARM64:
            return L"ARM64";
        case IMAGE_FILE_MACHINE_ARMNT:
            return L"ARM";
        case IMAGE_FILE_MACHINE_IA64:
            return L"Itanium";
        default:
            return L"another machine";
    }
}

}  // namespace vellum_run
