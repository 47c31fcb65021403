// The tunnel runtime's output: collected from its output pipe (bounded),
// and reduced to a fixed stage name for the safe log. The text itself never
// leaves the helper.
#pragma once

#include "os/file_handle.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::vpn {

inline constexpr std::size_t kRuntimeOutputReadChunk = 2048;
inline constexpr std::size_t kRuntimeOutputLimit = 65536;

// Reads until the writers close the pipe or a read fails; keeps the first
// 64 KiB and discards the rest, so the runtime never blocks on a full pipe.
std::string ReadPipeToEnd(os::FileHandle& pipe);

// Reads only what is already waiting (never blocks), up to 64 KiB.
std::string ReadAvailableFromPipe(os::FileHandle& pipe);

// The first matching rule on the lower-cased text decides, for example
// "runtime_exit_config_json"; "runtime_exit_unclassified" when none does.
std::string_view ClassifyRuntimeOutput(std::string_view output);

}  // namespace quorix::vpn
