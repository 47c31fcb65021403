// The channel contract and the manager's state machine, with stand-in
// "helpers" started through the elevation launcher (small shell scripts):
// real processes and real pipes, but no runtime.
#include "channel_harness.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/safe_log.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;
using test::AsError;
using test::ChannelHarness;
using test::IsSuccess;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Gives each test its own folder, which holds both the log it reads back and the launcher scripts
// it writes.
class EmbeddedVpnChannelTest : public ::testing::Test {
protected:
    void SetUp() override { SetSafeLogDirectoryOverride(_dir.path()); }
    // Runs before `_dir` is destroyed, so the override no longer names the folder once it goes
    // away.
    void TearDown() override { SetSafeLogDirectoryOverride({}); }

    // A launcher that stands in for the elevation program: runs `script`
    // instead of the helper.
    WindowsVpnManagerOptions optionsWithLauncher(const std::string& script) {
        // The counter keeps names apart within a test: the first call writes `launcher-0`, the
        // next `launcher-1`.
        const auto launcher = _dir.path() / ("launcher-" + std::to_string(_launchers++));
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before it is made executable and used.
        std::ofstream(launcher) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
        WindowsVpnManagerOptions options;
        // The scripts in these tests ignore their arguments, so this program is only a valid path
        // to pass along and is not run by them.
        options.helperExecutable = "/bin/true";
        options.elevation.launcher = launcher;
        // The two limits add up to 12 seconds, below the 15 seconds `waitForEvent` allows by
        // default, so a session that uses both up can still report its end in time.
        options.pipeConnectLimit = 10s;
        options.helperExitWait = 2s;
        return options;
    }

    std::string log() const {
        // A log that doesn't exist reads as an empty string, so a search in it finds nothing and
        // the expectation fails normally.
        std::ifstream file(_dir.path() / kSafeLogFileName);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    test::TempDir _dir;
    int _launchers = 0;
};

TEST_F(EmbeddedVpnChannelTest, RefusesMalformedConnectRequestsWithoutTouchingTheState) {
    ChannelHarness harness;
    harness.listen();
    // In turn: no arguments, a bare string, a map without the `config` key, a `config` of the
    // wrong type, a null `config`, and a list instead of a map.
    const EncodableValue malformed[] = {
        EncodableValue(),
        EncodableValue("config"),
        EncodableValue(EncodableMap{{"configuration", "{}"}}),
        EncodableValue(EncodableMap{{"config", 42}}),
        EncodableValue(EncodableMap{{"config", EncodableValue()}}),
        EncodableValue(toolkit::EncodableList{EncodableValue("{}")}),
    };
    for (const auto& arguments : malformed) {
        const auto reply = harness.call("connect", arguments);
        const auto* error = AsError(reply);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, "invalid_config");
        EXPECT_EQ(error->message, "VPN configuration is missing.");
        EXPECT_TRUE(error->details.isNull());
    }
    // These requests have the right shape but an unusable size, empty or one byte over the limit.
    // The code stays `invalid_config`, while the message differs from the one for malformed
    // arguments.
    for (const auto& config : {std::string(), std::string(kMaxFramePayload + 1, 'x')}) {
        const auto reply = harness.call("connect", EncodableMap{{"config", config}});
        const auto* error = AsError(reply);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, "invalid_config");
        EXPECT_EQ(error->message, "Windows VPN startup failed.");
    }
    harness.settle(50ms);
    // The single event is the one `listen` caused; none of the refused requests added another.
    EXPECT_EQ(harness.events, std::vector<std::string>{"disconnected"});
    EXPECT_TRUE(IsSuccess(harness.call("getState"), "disconnected"));
}

TEST_F(EmbeddedVpnChannelTest, AnswersUnknownMethodsNotImplemented) {
    ChannelHarness harness;
    // Names must match exactly: a different case, a trailing space or an empty name is unknown,
    // even next to the real `getState` and `connect`.
    for (const char* method : {"getRuntimeSnapshot", "selectOutbound", "GetState", "getstate", "connect ", ""}) {
        EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(harness.call(method, EncodableMap{})))
            << method;
    }
    EXPECT_TRUE(IsSuccess(harness.call("getState"), "disconnected"));  // still usable
}

TEST_F(EmbeddedVpnChannelTest, NewListenerGetsTheCurrentStateAndCancelledOnesGetNothing) {
    ChannelHarness harness;
    harness.listen();
    // Listening again without cancelling repeats the current state, hence two equal events.
    harness.listen();
    EXPECT_EQ(harness.events, (std::vector<std::string>{"disconnected", "disconnected"}));
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));  // nothing to end: success, no event
    harness.settle(50ms);
    EXPECT_EQ(harness.events.size(), 2u);
    harness.cancel();
    harness.manager().Disconnect();
    harness.settle(50ms);
    EXPECT_EQ(harness.events.size(), 2u);
}

TEST_F(EmbeddedVpnChannelTest, DeclinedElevationReturnsQuietlyToDisconnected) {
    ChannelHarness harness(optionsWithLauncher("exit 126"));  // pkexec: the user dismissed the prompt
    harness.listen();
    EXPECT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", "{\"outbounds\":[]}"}})));
    // Waiting for this first matters. `listen` has already put "disconnected" at index 0; finding
    // "connecting" at index 1 moves the search start to 2, so the next wait needs a new
    // "disconnected".
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_EQ(harness.manager().GetState(), WindowsVpnState::disconnected);
    EXPECT_NE(log().find("role=main-worker stage=helper_launch_start"), std::string::npos);
    // The launcher's exit status is logged as the error of the launch stage, although the
    // application only sees a return to "disconnected".
    EXPECT_NE(log().find("role=main-worker stage=helper_launch_failed error=126"), std::string::npos);
}

TEST_F(EmbeddedVpnChannelTest, HelperThatEndsAtOnceGivesErrorAndANewConnectIsAcceptedAfterIt) {
    // Unlike 126, this status is not taken as a declined prompt: it counts as a helper that ended,
    // and the session goes to "error".
    ChannelHarness harness(optionsWithLauncher("exit 11"));
    harness.listen();
    EXPECT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", "{}"}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    const auto text = log();
    EXPECT_NE(text.find("role=main-worker stage=pipe_connect_failed"), std::string::npos);
    EXPECT_NE(text.find("role=main-worker stage=helper_exited error=11"), std::string::npos);

    EXPECT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", "{}"}})));
    // Moves the search past the first "error", so the wait below can only be met by the second
    // attempt's own failure.
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    // Here `disconnect` has something to clear: it takes the manager from "error" back to
    // "disconnected" and sends an event.
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
}

TEST_F(EmbeddedVpnChannelTest, LargestConfigurationIsAcceptedAndASecondConnectIsRefusedWhileItRuns) {
    // The stand-in helper never opens the pipe, so the session stays connecting.
    ChannelHarness harness(optionsWithLauncher("sleep 2"));
    harness.listen();
    // Exactly the limit is accepted, where one byte more is refused in the test above. The text is
    // not JSON, so accepting a request doesn't depend on parsing it.
    EXPECT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", std::string(kMaxFramePayload, 'x')}})));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    // Must be sent while the launcher still sleeps, since the refusal depends on the first session
    // being under way.
    const auto reply = harness.call("connect", EncodableMap{{"config", "{}"}});
    const auto* error = AsError(reply);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, "operation_in_progress");
    EXPECT_EQ(error->message, "Windows VPN startup failed.");
    // The refused request leaves the running session as it was.
    EXPECT_EQ(harness.manager().GetState(), WindowsVpnState::connecting);

    // A stop while the helper has not opened the pipe yet ends quietly once
    // the wait gives up: the helper here ends without ever connecting.
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
}

}  // namespace
}  // namespace quorix::vpn
