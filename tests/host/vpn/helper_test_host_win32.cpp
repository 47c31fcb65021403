// Stand-in for the Windows program's entry in the end-to-end tests, built as
// its own small executable that the tests copy beside a runtime folder. It
// reads its command line exactly as the program does (CommandLineToArgvW,
// UTF-8).
//
//   host.exe --vpn-helper PIPE PID   the helper, exactly as the program runs it
//   host.exe --ui-driver CONFIG_FILE a UI process: connects with the configuration,
//                                    prints each state on its own line, runs until killed
//   host.exe --sleep MS              a process that only lives a while
//
// The elevated start does not pass the caller's environment on, so the
// test's settings travel in "test-settings.txt" beside the executable:
// NAME=VALUE lines put into the environment (the runtime stand-in inherits
// them), QUORIX_VPN_TEST_TIMINGS among them, e.g.
// "check=400,stabilization=300,forced=1000,orderly=2000,attempts=30,retry=50,trust=user"
// (trust: "user" accepts a runtime in the user's own tree, "admin" only one
// that only the administrator can change; unset, what the build allows).
#include "host/vpn/helper_entry.h"
#include "host/vpn/os/paths.h"
#include "host/vpn/os/win32/unique_handle.h"
#include "host/vpn/session_manager.h"
#include "host/win32_command_line.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void LoadSettingsBesideExecutable() {
    std::ifstream file(quorix::vpn::os::ExecutablePath().parent_path() / "test-settings.txt");
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        ::SetEnvironmentVariableW(quorix::vpn::os::win32::Utf8ToWide(line.substr(0, equals)).c_str(), quorix::vpn::os::win32::Utf8ToWide(line.substr(equals + 1)).c_str());
    }
}

quorix::vpn::HelperOptions OptionsFromEnvironment() {
    quorix::vpn::HelperOptions options;
    wchar_t buffer[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"QUORIX_VPN_TEST_TIMINGS", buffer, 1024);
    if (length == 0 || length >= 1024) return options;
    std::stringstream entries(quorix::host::WideToUtf8(std::wstring_view(buffer, length)));
    for (std::string entry; std::getline(entries, entry, ',');) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = entry.substr(0, equals);
        if (key == "trust") {
            // The tests' runtime lies in the user's temporary folder, which
            // the release build's trust (the administrator only) refuses.
            options.runtimeTrust = entry.substr(equals + 1) == "admin" ? quorix::vpn::os::RuntimeTrust::administratorOnly
                                                                       : quorix::vpn::os::RuntimeTrust::allowUserTree;
            continue;
        }
        const auto number = std::chrono::milliseconds(std::atoll(entry.c_str() + equals + 1));
        if (key == "check") options.runtime.configCheck = number;
        if (key == "stabilization") options.runtime.stabilization = number;
        if (key == "forced") options.runtime.forcedStopWait = number;
        if (key == "orderly") options.runtime.orderlyStopWait = number;
        if (key == "attempts") options.pipeOpenAttempts = static_cast<int>(number.count());
        if (key == "retry") options.pipeOpenRetryDelay = number;
    }
    return options;
}

int RunUiDriver(const std::string& configFile) {
    std::ifstream file(std::filesystem::path(quorix::vpn::os::win32::Utf8ToWide(configFile)), std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    quorix::vpn::WindowsVpnManager manager([](quorix::WindowsVpnState state) {
        std::printf("%d\n", static_cast<int>(state));
        std::fflush(stdout);
    });
    if (manager.Connect(std::move(config))) return 3;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main() {
    const auto arguments = quorix::host::ProgramArguments();
    if (arguments.size() == 2 && arguments[0] == "--ui-driver") return RunUiDriver(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == "--sleep") {
        ::Sleep(static_cast<DWORD>(std::atol(arguments[1].c_str())));
        return 0;
    }
    LoadSettingsBesideExecutable();
    return quorix::vpn::RunHelperFromArguments(arguments, OptionsFromEnvironment());
}
