#include "products/run-windows/messages.h"

namespace vellum_run {
namespace {

constexpr const wchar_t* PREFIX = L"vellum-run: ";

void write_to(DWORD which, const std::wstring& text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // A file or a pipe gets the console's code page, as a C runtime would write.
    const UINT code_page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : CP_ACP;
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(code_page, 0, text.c_str(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return;
    }
    std::string encoded(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, 0, text.c_str(), size, encoded.data(), bytes, nullptr, nullptr);
    WriteFile(handle, encoded.data(), static_cast<DWORD>(encoded.size()), &written, nullptr);
}

std::wstring system_description(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return L"error " + std::to_wstring(error) + (text.empty() ? L"" : L": " + text);
}

}  // namespace

void write_error(const std::wstring& text) { write_to(STD_ERROR_HANDLE, text); }

void report(const std::wstring& text) { write_error(PREFIX + text + L"\r\n"); }

void report_error(const std::wstring& text, DWORD error) {
    report(text + L" (" + system_description(error) + L")");
}

void print(const std::wstring& text) { write_to(STD_OUTPUT_HANDLE, text); }

}  // namespace vellum_run
