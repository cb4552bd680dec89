#pragma once

#include <string>

namespace vellum_run {

// The absolute form of a path, against the current folder; empty when the
// system cannot make one.
std::wstring full_path(const std::wstring& path);

// The full path of a file, or empty when no file (a folder does not count)
// is there.
std::wstring existing_file(const std::wstring& path);

// The folder that holds the launcher, with a trailing separator.
std::wstring launcher_folder();

}  // namespace vellum_run
