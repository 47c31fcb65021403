// Whole VPN session scenarios that the Linux and the Windows suites both run.
// Each takes the suite's fixture as its rig: the rig starts the helper its
// system's way (a pkexec stand-in, or ShellExecuteExW "runas"), finds its
// system's processes and reads the shared safe log. A rig provides
//
//   options(environment)       manager options whose helper sees `environment`
//   logHas, logPosition, waitForLog
//   runtimeRuns()              the runtime stand-in is running
//   slowDownTheCheck()         the runtime's check takes long enough for a stop
//                              to arrive during it
//   killHelperAndExpectTheRuntimeToEnd()
//   connectLogLines()          lines the system's helper adds to a session
//   kLockRefusedLine           what a second helper logs when one already runs
//
// QUORIX_VPN_SESSION_SCENARIOS lists them under the test names both suites
// give them; a suite turns each into a test of its fixture.
#pragma once

#include "channel_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix::vpn::test::session_scenarios {

// Texts of the configuration that must never reach the log.
inline constexpr const char* kSecretMarker = "7f3c0a52-secret-marker-uuid";
inline constexpr const char* kNodeAddress = "198.51.100.77";

inline std::string Configuration() {
    return std::string(R"({"outbounds":[{"type":"vless","tag":"quorix-node-1","server":")") + kNodeAddress +
           R"(","server_port":443,"uuid":")" + kSecretMarker +
           R"("},{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})";
}

inline toolkit::EncodableMap ConnectArguments() {
    return toolkit::EncodableMap{{"config", Configuration()}};
}

template <class Rig>
void ConnectsAndDisconnectsThroughTheChannel(Rig& rig) {
    ChannelHarness harness(rig.options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    EXPECT_TRUE(IsSuccess(harness.call("getState"), "connected"));
    EXPECT_TRUE(rig.runtimeRuns()) << "the runtime runs while connected";

    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_TRUE(rig.waitForLog("role=helper stage=exiting"));
    // The session's worker writes its last line after the helper's, from
    // another process: wait for it rather than race it.
    EXPECT_TRUE(rig.waitForLog("role=main-worker stage=engine_disconnected"));
    std::vector<std::string> lines = {"role=main stage=connect_requested",
                                      "role=main stage=pipe_created",
                                      "role=main-worker stage=config_sent",
                                      "role=helper stage=config_received",
                                      "role=helper-engine stage=config_check_passed",
                                      "role=helper-engine stage=job_assigned",
                                      "role=helper-engine stage=stabilization_wait_end error=258",
                                      "role=helper stage=connected_frame_sent",
                                      "role=main-worker stage=engine_connected",
                                      "role=main stage=disconnect_requested",
                                      "role=main-worker stage=stop_frame_sent",
                                      "role=helper stage=engine_session_end error=0",
                                      "role=main-worker stage=engine_disconnected"};
    for (const std::string& line : rig.connectLogLines()) lines.push_back(line);
    for (const auto& line : lines) EXPECT_TRUE(rig.logHas(line)) << line;
}

template <class Rig>
void RuntimeEndingDuringStabilizationIsAnErrorWithItsClassifiedCause(Rig& rig) {
    ChannelHarness harness(rig.options({{"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS", "50"},
                                        {"QUORIX_RUNTIME_STUB_EXIT_MESSAGE", "start service: Vizidu IS DENIED"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(rig.waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(rig.logHas("role=helper-engine stage=stabilization_wait_end error=0"));
    EXPECT_TRUE(rig.logHas("role=helper-engine stage=diagnostic_read_finished"));
    EXPECT_TRUE(rig.logHas("role=helper-engine stage=runtime_exit_permission error=1"));
    EXPECT_TRUE(rig.logHas("role=helper stage=engine_session_end error=3"));
    EXPECT_TRUE(rig.logHas("role=main-worker stage=engine_error"));
    EXPECT_FALSE(rig.logHas("stage=connected_frame_sent"));
}

template <class Rig>
void RejectedConfigurationIsReportedAsInvalidConfig(Rig& rig) {
    ChannelHarness harness(rig.options({{"QUORIX_RUNTIME_STUB_CHECK_FAIL", "json: invalid character 'x'"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(rig.waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(rig.logHas("role=helper-check stage=runtime_exit_config_json error=1"));
    EXPECT_TRUE(rig.logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(rig.logHas("role=helper stage=engine_session_end error=1"));
    EXPECT_FALSE(rig.logHas("stage=job_created"));
}

template <class Rig>
void HangingCheckIsKilledAtItsTimeLimit(Rig& rig) {
    ChannelHarness harness(rig.options({{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(rig.waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(rig.logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(rig.logHas("role=helper stage=engine_session_end error=1"));
}

template <class Rig>
void StopAskedForDuringTheCheckIsHonouredRightAfterConnected(Rig& rig) {
    rig.slowDownTheCheck();
    ChannelHarness harness(rig.options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    ASSERT_TRUE(rig.waitForLog("role=helper-engine stage=config_check_start"));
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_TRUE(rig.waitForLog("role=helper stage=exiting"));
    EXPECT_LT(rig.logPosition("role=main-worker stage=stop_frame_sent"),
              rig.logPosition("stage=config_check_passed"));
    EXPECT_TRUE(rig.logHas("role=helper stage=connected_frame_sent"));
    EXPECT_TRUE(rig.logHas("role=helper stage=engine_session_end error=0"));
}

template <class Rig>
void SecondHelperExitsWith11WhileOneRuns(Rig& rig) {
    ChannelHarness first(rig.options());
    first.listen();
    ASSERT_TRUE(IsSuccess(first.call("connect", ConnectArguments())));
    ASSERT_TRUE(first.waitForEvent("connected"));

    ChannelHarness second(rig.options());
    second.listen();
    ASSERT_TRUE(IsSuccess(second.call("connect", ConnectArguments())));
    EXPECT_TRUE(second.waitForEvent("error"));
    EXPECT_TRUE(rig.logHas(Rig::kLockRefusedLine));
    EXPECT_TRUE(rig.logHas("role=main-worker stage=helper_exited error=11"));
    EXPECT_EQ(first.manager().GetState(), WindowsVpnState::connected) << "the running session is undisturbed";

    EXPECT_TRUE(IsSuccess(first.call("disconnect")));
    EXPECT_TRUE(first.waitForEvent("disconnected"));
}

template <class Rig>
void DestroyingTheManagerWhileConnectedStopsTheHelperAndTheRuntime(Rig& rig) {
    {
        ChannelHarness harness(rig.options());
        harness.listen();
        ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
        ASSERT_TRUE(harness.waitForEvent("connected"));
    }  // the window closes: the manager is destroyed and waits for the helper
    EXPECT_TRUE(rig.logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_TRUE(rig.logHas("role=helper stage=exiting"));
}

// Both suites run this one under a name of their own.
template <class Rig>
void KilledHelperTakesTheRuntimeWithIt(Rig& rig) {
    ChannelHarness harness(rig.options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", ConnectArguments())));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    rig.killHelperAndExpectTheRuntimeToEnd();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(harness.waitForEvent("error"));
}

}  // namespace quorix::vpn::test::session_scenarios

// Every shared scenario, by the test name both suites give it.
#define QUORIX_VPN_SESSION_SCENARIOS(SCENARIO)                          \
    SCENARIO(ConnectsAndDisconnectsThroughTheChannel)                   \
    SCENARIO(RuntimeEndingDuringStabilizationIsAnErrorWithItsClassifiedCause) \
    SCENARIO(RejectedConfigurationIsReportedAsInvalidConfig)            \
    SCENARIO(HangingCheckIsKilledAtItsTimeLimit)                        \
    SCENARIO(StopAskedForDuringTheCheckIsHonouredRightAfterConnected)   \
    SCENARIO(SecondHelperExitsWith11WhileOneRuns)                       \
    SCENARIO(DestroyingTheManagerWhileConnectedStopsTheHelperAndTheRuntime)
