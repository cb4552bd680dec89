#include "products/run-windows/command_line.h"

namespace vellum_run {
namespace {

bool needs_quotes(const std::wstring& argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

}  // namespace

void append_quoted_argument(std::wstring& line, const std::wstring& argument) {
    if (!needs_quotes(argument)) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is
        // doubled, and the quote itself escaped.
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote follows: the trailing backslashes are doubled.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring build_command_line(int count, const wchar_t* const* arguments) {
    std::wstring line;
    if (count == 0) {
        return line;
    }
    const std::wstring program = arguments[0];
    if (program.find_first_of(L" \t") != std::wstring::npos) {
        line += L'"' + program + L'"';
    } else {
        line += program;
    }
    for (int i = 1; i < count; ++i) {
        line += L' ';
        append_quoted_argument(line, arguments[i]);
    }
    return line;
}

}  // namespace vellum_run
