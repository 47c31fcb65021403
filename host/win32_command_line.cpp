/*
 * Turns a Windows command line into UTF-8 arguments: the system splits it, then WideToUtf8
 * converts each piece, and failures show only as empty results.
 */
#include "win32_command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <memory>

namespace quorix::host {

namespace {

// The pointer array and its strings are one block, so a single LocalFree releases both.
struct LocalFreeDeleter {
    void operator()(LPWSTR* memory) const { ::LocalFree(memory); }
};

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(text.size());
    // With WC_ERR_INVALID_CHARS a lone surrogate makes this return 0 instead of being replaced by
    // U+FFFD.
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::vector<std::string> SplitWindowsCommandLine(std::wstring_view commandLine) {
    // CommandLineToArgvW reads a zero-terminated text; an empty one would
    // make it report this process's own path instead.
    const std::wstring terminated(commandLine);
    if (terminated.empty()) return {};
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> split(::CommandLineToArgvW(terminated.c_str(), &count));
    std::vector<std::string> arguments;
    if (!split) return arguments;
    // Index 0 is the program path: for `app.exe --x y` count is 3 and two arguments are kept.
    for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(split.get()[i]));
    return arguments;
}

std::vector<std::string> ProgramArguments() { return SplitWindowsCommandLine(::GetCommandLineW()); }

}  // namespace quorix::host
