/*
 * Checks how the runtime's output is gathered and turned into a fixed stage name for a failure.
 * The text comes through an anonymous pipe, read either to its end with a cap on what is kept, or
 * just for what is there now. Classification works on plain text and needs no pipe, so it is
 * tested apart from the reading.
 */
#include "host/vpn/runtime_output.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorix::vpn {
namespace {

// Several rows match more than one rule and so pin the order: "wintun failed, json broken" is a
// JSON failure because that rule is tried before the wintun one. Moving a rule can change these
// results. Empty or unknown text ends as unclassified.
TEST(ClassifyRuntimeOutput, FirstMatchingRuleWinsCaseInsensitively) {
    struct Case {
        const char* output;
        const char* stage;
    };
    const Case cases[] = {
        {"FATAL decode config at line 3", "runtime_exit_config_decode"},
        {"cannot parse config", "runtime_exit_config_decode"},
        {"read config: EOF", "runtime_exit_config_read"},
        {"open stdin: bad", "runtime_exit_config_read"},
        {"No Such File or directory", "runtime_exit_config_read"},
        {"unknown extension", "runtime_exit_config_format"},
        {"bad FORMAT", "runtime_exit_config_format"},
        {"invalid character '}'", "runtime_exit_config_json"},
        {"wintun failed, json broken", "runtime_exit_config_json"},
        {"start service: VIZIDU IS DENIED", "runtime_exit_permission"},
        {"Permission needed", "runtime_exit_permission"},
        {"load wintun", "runtime_exit_wintun"},
        {"configure tun interface: busy", "runtime_exit_tun_configure"},
        {"tun interface gone", "runtime_exit_tun_configure"},
        {"auto route failed, dns too", "runtime_exit_route"},
        {"dns server unreachable", "runtime_exit_dns"},
        {"outbound/vless[quorix-node-1] failed", "runtime_exit_outbound"},
        {"decode config and route and dns", "runtime_exit_config_decode"},
        {"opened", "runtime_exit_unclassified"},
        {"", "runtime_exit_unclassified"},
        {"something else entirely", "runtime_exit_unclassified"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyRuntimeOutput(c.output), c.stage) << c.output;
}

TEST(RuntimeOutputPipe, ReadToEndKeepsTheFirst64KiBAndDrainsTheRest) {
    os::ErrorCode error = 0;
    auto pipe = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(pipe);
    // More than a pipe holds: a reader that stopped at 64 KiB would leave
    // this writer blocked for ever.
    std::string written(200'000, 'a');
    // A mark at every 1000th byte makes lost or reordered blocks visible, which a run of equal
    // letters would hide.
    for (std::size_t i = 0; i < written.size(); i += 1000) written[i] = 'b';
    // Writing needs its own thread, because it blocks until the reader below has made room.
    std::thread writer([&] {
        os::ErrorCode writeError = 0;
        EXPECT_TRUE(pipe->writeEnd.writeAll(written, writeError));
        // Closing the write end is what gives the reader its end of data; without it ReadPipeToEnd
        // would go on waiting.
        pipe->writeEnd.reset();
    });
    const std::string output = ReadPipeToEnd(pipe->readEnd);
    writer.join();
    EXPECT_EQ(output, written.substr(0, kRuntimeOutputLimit));
}

TEST(RuntimeOutputPipe, ReadAvailableNeverBlocks) {
    os::ErrorCode error = 0;
    auto pipe = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(ReadAvailableFromPipe(pipe->readEnd), "");  // the writer is still open: nothing, at once
    // The write end stays open here too, so the read must return what has arrived without waiting
    // for an end.
    ASSERT_TRUE(pipe->writeEnd.writeAll("check failed: decode config", error));
    EXPECT_EQ(ReadAvailableFromPipe(pipe->readEnd), "check failed: decode config");
}

}  // namespace
}  // namespace quorix::vpn
