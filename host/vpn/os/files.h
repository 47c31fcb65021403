// File appends for the shared diagnostic log.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorix::vpn::os {

// Appends `text` with a single write call to a file opened in append mode,
// creating it when missing; several processes may append at once and each
// call stays whole. Never follows a symbolic link at `file` (the elevated
// helper writes here). Returns whether everything was written.
bool AppendToFile(const std::filesystem::path& file, std::string_view text);

}  // namespace quorix::vpn::os
