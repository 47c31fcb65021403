// Stand-in for the program's entry in the end-to-end tests, built as its own
// small executable that the tests copy beside a runtime stand-in.
//
//   helper_test_host --vpn-helper PIPE PID   the helper, exactly as the program runs it
//   helper_test_host --ui-driver CONFIG_FILE a UI process: connects with the
//                                            configuration, prints each state on
//                                            its own line and runs until killed
//
// QUORIX_VPN_TEST_TIMINGS shortens the helper's time limits so the tests run
// fast, e.g. "check=400,stabilization=300,forced=1000,orderly=2000,attempts=30,retry=50,lock=/tmp/x".
#include "host/vpn/helper_entry.h"
#include "host/vpn/session_manager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

quorix::vpn::HelperOptions OptionsFromEnvironment() {
    quorix::vpn::HelperOptions options;
    const char* text = std::getenv("QUORIX_VPN_TEST_TIMINGS");
    if (text == nullptr) return options;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        if (key == "lock") {
            options.lockDirectory = value;
            continue;
        }
        const auto number = std::chrono::milliseconds(std::stoll(value));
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
    std::ifstream file(configFile);
    std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    quorix::vpn::WindowsVpnManager manager([](quorix::WindowsVpnState state) {
        std::printf("%d\n", static_cast<int>(state));
        std::fflush(stdout);
    });
    if (manager.Connect(std::move(config))) return 3;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--ui-driver") return RunUiDriver(arguments[1]);
    return quorix::vpn::RunHelperFromArguments(arguments, OptionsFromEnvironment());
}
