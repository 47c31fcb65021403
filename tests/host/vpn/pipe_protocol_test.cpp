#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>
#include <thread>

namespace quorix::vpn {
namespace {

// A stream that moves exactly the scripted number of bytes per call (0 is a
// failed call), so the framing's loops can be checked call by call.
class ScriptedStream : public os::ByteStream {
public:
    explicit ScriptedStream(std::string input = {}, std::deque<std::size_t> steps = {})
        : _input(std::move(input)), _steps(std::move(steps)) {}

    std::size_t readSome(std::span<char> buffer, os::ErrorCode& error) override {
        const std::size_t n = std::min({nextStep(buffer.size()), buffer.size(), _input.size() - _offset});
        if (n == 0) {
            error = 5;
            return 0;
        }
        std::copy_n(_input.data() + _offset, n, buffer.data());
        _offset += n;
        return n;
    }
    std::size_t writeSome(std::span<const char> bytes, os::ErrorCode& error) override {
        const std::size_t n = std::min(nextStep(bytes.size()), bytes.size());
        if (n == 0) {
            error = 5;
            return 0;
        }
        written.append(bytes.data(), n);
        return n;
    }

    std::string written;

private:
    std::size_t nextStep(std::size_t fallback) {
        if (_steps.empty()) return fallback;
        const std::size_t step = _steps.front();
        _steps.pop_front();
        return step;
    }
    std::string _input;
    std::size_t _offset = 0;
    std::deque<std::size_t> _steps;
};

std::string Header(std::uint32_t size) {
    return {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
            static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 24) & 0xff)};
}

TEST(PipeFrames, ReadLoopsOverPartialTransfersAndFailsOnAZeroByteOne) {
    const std::string frame = Header(9) + "CONNECTED";
    struct Case {
        const char* name;
        std::string input;
        std::deque<std::size_t> steps;
        bool ok;
        std::string payload;
    };
    const Case cases[] = {
        {"one call", frame, {}, true, "CONNECTED"},
        {"a byte at a time", frame, std::deque<std::size_t>(13, 1), true, "CONNECTED"},
        {"header split 3+1, payload 4+5", frame, {3, 1, 4, 5}, true, "CONNECTED"},
        {"zero length", Header(0), {}, true, ""},
        {"header cut short", Header(9).substr(0, 3), {}, false, ""},
        {"payload cut short", Header(9) + "CONN", {}, false, ""},
        {"zero-byte transfer mid payload", frame, {4, 2, 0, 7}, false, ""},
        {"length above 2 MiB", Header(2'097'153) + "x", {}, false, ""},
        {"length 0xFFFFFFFF", Header(0xFFFFFFFF), {}, false, ""},
    };
    for (const auto& c : cases) {
        ScriptedStream stream(c.input, c.steps);
        std::string payload = "previous content";
        EXPECT_EQ(ReadPipeFrame(stream, payload), c.ok) << c.name;
        EXPECT_EQ(payload, c.payload) << c.name;
    }
}

TEST(PipeFrames, WriteSendsHeaderThenPayloadAndRefusesOversizedPayloads) {
    {
        ScriptedStream stream({}, {1, 1, 2, 3, 100});
        EXPECT_TRUE(WritePipeFrame(stream, "DISCONNECTED"));
        EXPECT_EQ(stream.written, Header(12) + "DISCONNECTED");
    }
    {
        ScriptedStream stream({}, {4, 0});
        EXPECT_FALSE(WritePipeFrame(stream, "STOP"));
    }
    {
        ScriptedStream stream;
        const std::string limit(kMaxFramePayload, 'x');
        EXPECT_TRUE(WritePipeFrame(stream, limit));
        EXPECT_EQ(stream.written.size(), kMaxFramePayload + 4);
    }
    {
        ScriptedStream stream;
        EXPECT_FALSE(WritePipeFrame(stream, std::string(kMaxFramePayload + 1, 'x')));
        EXPECT_TRUE(stream.written.empty());
    }
}

TEST(PipeFrames, HelperFramesMatchOnTheWholePayload) {
    struct Case {
        std::string payload;
        HelperReport report;
    };
    const Case cases[] = {
        {"CONNECTED", HelperReport::connected},
        {"DISCONNECTED", HelperReport::disconnected},
        {"ERROR:", HelperReport::error},
        {"ERROR:runtime_exited", HelperReport::error},
        {"ERROR", HelperReport::unrecognised},
        {"CONNECTEDX", HelperReport::unrecognised},
        {std::string("CONNECTED\0", 10), HelperReport::unrecognised},
        {"connected", HelperReport::unrecognised},
        {"", HelperReport::unrecognised},
        {"STOP", HelperReport::unrecognised},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyHelperFrame(c.payload), c.report) << c.payload;
}

TEST(PipeNames, AreFreshRandomHexNamesInAPrivatePlace) {
    EXPECT_EQ(PipeLeafName({0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0,
                            0xb0, 0xc0}),
              "quorix-vpn-00010aff102030405060708090a0b0c0");
    std::set<std::string> names;
    const std::regex form(R"(.*/quorix-vpn-[0-9a-f]{32})");
    for (int i = 0; i < 20; ++i) {
        os::ErrorCode error = 0;
        const auto name = MakePipeName(error);
        ASSERT_TRUE(name.has_value()) << error;
        EXPECT_TRUE(std::regex_match(*name, form)) << *name;
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 20u);
}

// The largest configuration travels as one frame over the real pipe, and
// the writer does not depend on the reader being fast.
TEST(PipeFrames, LargestConfigurationCrossesARealPipe) {
    os::ErrorCode error = 0;
    const auto name = MakePipeName(error);
    ASSERT_TRUE(name);
    auto server = os::ControlPipe::CreateServer(*name, error);
    ASSERT_TRUE(server) << error;
    std::unique_ptr<os::ControlPipe> client;
    std::thread opener([&] {
        os::ErrorCode openError = 0;
        client = os::ControlPipe::Open(*name, os::CurrentProcessId(), openError);
    });
    ASSERT_TRUE(server->waitForClient(nullptr, std::chrono::seconds(5), error)) << error;
    opener.join();
    ASSERT_TRUE(client);

    std::string config(kMaxFramePayload, '\0');
    for (std::size_t i = 0; i < config.size(); ++i) config[i] = static_cast<char>('a' + i % 26);
    std::thread writer([&] { EXPECT_TRUE(WritePipeFrame(*server, config)); });
    std::string received;
    EXPECT_TRUE(ReadPipeFrame(*client, received));
    writer.join();
    EXPECT_EQ(received, config);

    // A length field beyond the limit ends reading without touching the rest.
    const std::string bogus = Header(kMaxFramePayload + 1) + "tail";
    ASSERT_EQ(server->writeSome(bogus, error), bogus.size());
    EXPECT_FALSE(ReadPipeFrame(*client, received));
    EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace quorix::vpn
