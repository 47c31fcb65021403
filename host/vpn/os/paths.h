// Where the program and its per-user data live.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorix::vpn::os {

// Absolute path of the running executable; empty when it cannot be told.
std::filesystem::path ExecutablePath();

// The user's local application-data folder (created when missing); empty
// when it cannot be obtained.
std::filesystem::path LocalApplicationDataDirectory();

// The tunnel runtime's program file name inside the runtime folder.
std::string RuntimeProgramFileName();

// Libraries that must sit beside the runtime program (the TUN driver on
// Windows; none on Linux).
std::vector<std::string> RuntimeLibraryFileNames();

}  // namespace quorix::vpn::os
