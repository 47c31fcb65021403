// Starts one VPN session through an installed program's helper, the way the
// window does, and says how it ended: "connected" (exit 0) or "error"
// (exit 3). Run as root there is no pkexec in between, so this shows what
// the helper itself accepts: the installed tree's runtime and its folders.
//
//   installed_helper_probe PROGRAM
#include "host/vpn/session_manager.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quorix::WindowsVpnState;

// Enough for the runtime stand-in to start; the helper checks the shape of
// the configuration, not what it leads to.
constexpr const char* kConfiguration =
    R"({"outbounds":[{"type":"vless","tag":"quorix-node-1","server":"192.0.2.10","server_port":443,)"
    R"("uuid":"00000000-0000-4000-8000-000000000000"},{"type":"direct","tag":"direct"}],)"
    R"("route":{"final":"direct"}})";

bool WaitFor(const quorix::vpn::WindowsVpnManager& manager, auto done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(manager.GetState())) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: installed_helper_probe PROGRAM\n");
        return 2;
    }
    quorix::vpn::WindowsVpnManagerOptions options;
    options.helperExecutable = argv[1];
    options.pipeConnectLimit = 10'000ms;
    quorix::vpn::WindowsVpnManager manager([](WindowsVpnState) {}, options);
    if (const auto refused = manager.Connect(kConfiguration)) {
        std::printf("error %.*s\n", static_cast<int>(refused->size()), refused->data());
        return 3;
    }
    const bool settled = WaitFor(
        manager, [](WindowsVpnState state) { return state == WindowsVpnState::connected || state == WindowsVpnState::error; },
        60s);
    const WindowsVpnState reached = manager.GetState();
    manager.Disconnect();
    WaitFor(manager, [](WindowsVpnState state) { return state != WindowsVpnState::disconnecting; }, 30s);
    if (!settled) {
        std::printf("timeout\n");
        return 4;
    }
    std::printf(reached == WindowsVpnState::connected ? "connected\n" : "error\n");
    return reached == WindowsVpnState::connected ? 0 : 3;
}
