// Stand-in for the program's entry in the end-to-end tests, built as its own
// small executable that the tests copy beside a runtime stand-in.
//
//   helper_test_host --vpn-helper PIPE PID   the helper, exactly as the program runs it
//   helper_test_host --ui-driver CONFIG_FILE a UI process: connects with the
//                                            configuration, prints each state on
//                                            its own line and runs until killed;
//                                            QUORIX_VPN_TEST_LAUNCHER names the
//                                            program that stands in for pkexec
//   helper_test_host --fake-helper MODE PIPE PID
//                                            a helper that misbehaves towards the
//                                            UI process in the way MODE names
//
// QUORIX_VPN_TEST_TIMINGS shortens the helper's time limits so the tests run
// fast, e.g. "check=400,stabilization=300,forced=1000,orderly=2000,attempts=30,retry=50,lock=/tmp/x";
// "trust=admin" makes the helper demand an administrator-only runtime tree,
// as a release build does, "trust=user" accepts a development tree.
#include "host/vpn/helper_entry.h"
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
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
        if (key == "trust") {
            options.runtimeTrust = value == "admin" ? quorix::vpn::os::RuntimeTrust::administratorOnly
                                                    : quorix::vpn::os::RuntimeTrust::allowUserTree;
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
    // The launcher standing in for pkexec, so that no test depends on
    // running as root (which starts the helper directly).
    quorix::vpn::WindowsVpnManagerOptions options;
    if (const char* launcher = std::getenv("QUORIX_VPN_TEST_LAUNCHER"); launcher != nullptr) {
        options.elevation.launcher = launcher;
    }
    quorix::vpn::WindowsVpnManager manager(
        [](quorix::WindowsVpnState state) {
            std::printf("%d\n", static_cast<int>(state));
            std::fflush(stdout);
        },
        options);
    if (manager.Connect(std::move(config))) return 3;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void SendRaw(quorix::vpn::os::ControlPipe& pipe, const std::string& bytes) {
    quorix::vpn::os::ErrorCode error = 0;
    std::string_view left = bytes;
    while (!left.empty()) {
        const auto put = pipe.writeSome(left, error);
        if (put == 0) return;
        left.remove_prefix(put);
    }
}

// Takes the configuration like the real helper, then answers as `mode` says.
int RunFakeHelper(const std::string& mode, const std::string& pipeName, const std::string& uiProcessId) {
    using namespace quorix::vpn;
    os::ErrorCode error = 0;
    auto pipe = os::ControlPipe::Open(pipeName, static_cast<std::uint32_t>(std::stoul(uiProcessId)), error);
    if (!pipe) return 13;
    std::string frame;
    if (!ReadPipeFrame(*pipe, frame)) return 14;
    if (mode == "oversized") {
        // A length far beyond any frame, then bytes that never make one.
        SendRaw(*pipe, std::string("\xff\xff\xff\x7f", 4) + "CONNECTED");
        std::this_thread::sleep_for(std::chrono::seconds(2));
    } else if (mode == "garbage") {
        for (const char* junk : {"CONNECTEDX", "ERROR", "connected", "HELLO", ""}) WritePipeFrame(*pipe, junk);
        WritePipeFrame(*pipe, kConnectedFrame);
        // Then ends without a final frame, as a crashed helper would.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else if (mode == "connected-after-stop") {
        // Reports the tunnel up only once the stop has arrived, then ends it.
        if (!ReadPipeFrame(*pipe, frame) || frame != kStopFrame) return 30;
        WritePipeFrame(*pipe, kConnectedFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WritePipeFrame(*pipe, kDisconnectedFrame);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--ui-driver") return RunUiDriver(arguments[1]);
    if (arguments.size() == 4 && arguments[0] == "--fake-helper") {
        return RunFakeHelper(arguments[1], arguments[2], arguments[3]);
    }
    return quorix::vpn::RunHelperFromArguments(arguments, OptionsFromEnvironment());
}
