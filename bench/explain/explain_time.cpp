// The time vellum-run.exe --explain takes over one program, measured inside
// one process so that Wine's start-up is left out: the first run (files not
// yet in the cache) and the median, minimum and maximum of the rest.
//   vellum_explain_time PROGRAM [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "products/run-windows/explain.h"

namespace {

constexpr int DEFAULT_RUNS = 21;
constexpr double MS_PER_S = 1000.0;

double seconds_now() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: vellum_explain_time PROGRAM [RUNS]\n", stderr);
        return 2;
    }
    const int runs =
        argc > 2 ? std::max(2, static_cast<int>(std::wcstol(argv[2], nullptr, 10))) : DEFAULT_RUNS;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE nowhere =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        SetStdHandle(STD_OUTPUT_HANDLE, nowhere);
        const double start = seconds_now();
        const int status = vellum_run::explain_program(argv[1]);
        ms.push_back((seconds_now() - start) * MS_PER_S);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        if (status != 0) {
            std::fprintf(stderr, "--explain ended with %d\n", status);
            return 1;
        }
    }
    const double first = ms.front();
    std::vector<double> rest(ms.begin() + 1, ms.end());
    std::sort(rest.begin(), rest.end());
    std::printf("explain first %.2f ms, then median %.2f ms (min %.2f, max %.2f) over %zu runs\n", first,
                rest[rest.size() / 2], rest.front(), rest.back(), rest.size());
    CloseHandle(nowhere);
    return 0;
}
