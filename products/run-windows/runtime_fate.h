#pragma once

#include <string>

namespace vellum_run {

enum class RuntimeFate {
    not_a_runtime,
    diverted,   // the redirect serves its heap functions
    debug,      // a debug runtime, left alone
    undiverted  // a runtime the redirect does not know, left alone
};

// What the redirect does with the module of this lower-case name.
RuntimeFate runtime_fate(const std::string& lower_name);

// Why a runtime of that fate is left alone, for the explanation.
const wchar_t* left_alone_reason(RuntimeFate fate);

}  // namespace vellum_run
