// Finds and loads the window library for UI mode (Linux).
#pragma once

#include "window_entry.h"

#include <filesystem>
#include <string>

namespace quorix::host {

// The library's entry point, or nullptr with `error` saying why. The
// library stays loaded for the life of the process.
WindowEntryPoint LoadWindowLibrary(const std::filesystem::path& path, std::string* error);

}  // namespace quorix::host
