// Quoting one argument for a Windows command line: the exact inverse of
// CommandLineToArgvW. Used for the helper's pipe-name argument and the
// runtime's program path.
#pragma once

#include <string>
#include <string_view>

namespace quorix::vpn {

std::string QuoteCommandLineArgument(std::string_view text);

}  // namespace quorix::vpn
