#include "products/run-windows/runtime_fate.h"

#include "products/redirect/runtime_table.h"

namespace vellum_run {
namespace {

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
    // The redirect's own table decides, so that the explanation cannot drift
    // from what the redirect does.
    const auto* known =
        vellum::redirect::find_known_runtime(lower_name.c_str(), static_cast<unsigned>(lower_name.size()));
    if (known != nullptr) {
        return known->runtime == vellum::redirect::LEFT_ALONE ? RuntimeFate::debug : RuntimeFate::diverted;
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
