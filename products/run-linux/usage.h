#pragma once

namespace vellum_run {

const char* usage_text();

}  // namespace vellum_run
