// The Windows entry point's command line: split the way every Windows
// program splits it (CommandLineToArgvW) and handed on as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorix::host {

// The arguments after the program path, each converted from UTF-16 to
// UTF-8; an argument that is not valid UTF-16 becomes empty (its position
// is kept, so the mode rules still count it).
std::vector<std::string> SplitWindowsCommandLine(std::wstring_view commandLine);

// The same for this process's own command line (GetCommandLineW).
std::vector<std::string> ProgramArguments();

// UTF-16 to UTF-8; empty for text that is not valid UTF-16.
std::string WideToUtf8(std::wstring_view text);

}  // namespace quorix::host
