#include "tools/run/runtime_fate.h"

namespace vellum_run {
namespace {

// The runtimes the redirect diverts: msvcrt, the universal runtime, and the
// runtime of every Microsoft compiler from 7.0 to 12.0.
constexpr const char* DIVERTED[] = {"msvcrt.dll",   "ucrtbase.dll", "msvcr70.dll",
                                    "msvcr71.dll",  "msvcr80.dll",  "msvcr90.dll",
                                    "msvcr100.dll", "msvcr110.dll", "msvcr120.dll"};
constexpr const char* DEBUG[] = {"msvcrtd.dll",   "ucrtbased.dll", "msvcr70d.dll",
                                 "msvcr71d.dll",  "msvcr80d.dll",  "msvcr90d.dll",
                                 "msvcr100d.dll", "msvcr110d.dll", "msvcr120d.dll"};
// Older and special builds of the runtime, with heaps of their own.
constexpr const char* OTHERS[] = {"crtdll.dll",   "msvcrt10.dll",     "msvcrt20.dll",
                                  "msvcrt40.dll", "msvcr120_app.dll", "msvcr100_clr0400.dll"};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
    for (const char* listed_name : names) {
        if (name == listed_name) {
            return true;
        }
    }
    return false;
}

}  // namespace

RuntimeFate runtime_fate(const std::string& lower_name) {
    if (listed(DIVERTED, lower_name)) {
        return RuntimeFate::diverted;
    }
    if (listed(DEBUG, lower_name)) {
        return RuntimeFate::debug;
    }
    if (listed(OTHERS, lower_name)) {
        return RuntimeFate::undiverted;
    }
    return RuntimeFate::not_a_runtime;
}

const wchar_t* left_alone_reason(RuntimeFate fate) {
    switch (fate) {
        case RuntimeFate::debug:
            return L"a debug runtime: its blocks carry debug headers";
        case RuntimeFate::undiverted:
            return L"a runtime the redirect does not divert";
        default:
            return L"";
    }
}

}  // namespace vellum_run
