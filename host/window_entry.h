// The one door between the program's entry and its window library. The
// entry stays free of Qt, so the VPN helper (the same executable started
// with --vpn-helper) loads no Qt library at all; in UI mode it loads the
// window library from data/ beside itself and calls its entry point once.
#pragma once

#include "command_line.h"

#include <string>
#include <vector>

namespace quorix::host {

struct WindowStart {
    // The program's own path, as the process was started with it.
    char* programPath = nullptr;
    EntryCommand command;
    // Command-line arguments after the program path, in UTF-8.
    std::vector<std::string> arguments;
};

// Runs the UI to its end; the process's exit code.
using WindowEntryPoint = int (*)(WindowStart* start);
inline constexpr const char* kWindowEntryPointName = "quorix_run_window";

}  // namespace quorix::host
