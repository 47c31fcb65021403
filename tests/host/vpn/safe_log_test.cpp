/*
 * Checks the diagnostic log from the form of a single line to the file it ends up in, and the
 * clearing of leftover runtime configs. Formatting depends only on its arguments, so it is
 * compared with exact text. Writing goes to a file in a directory that the fixture redirects to a
 * temporary folder, and the tests then read that file back. The tests rely on POSIX calls for
 * child processes, FIFOs, links and environment variables.
 */
#include "host/vpn/safe_log.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorix::vpn {
namespace {

TEST(SafeLogFormat, WritesTheFixedLineForm) {
    const UtcTime time{2025, 1, 31, 7, 5, 9};
    EXPECT_EQ(FormatSafeLogLine(time, "helper", "pipe_opened", 0),
              "2025-01-31T07:05:09Z role=helper stage=pipe_opened error=0\r\n");
}

TEST(SafeLogFormat, PrintsNegativeValuesAsTheirUnsigned32BitForm) {
    const UtcTime time{2025, 1, 31, 7, 5, 9};
    // As a signed number this is -2147024891. Cast to 32 unsigned bits it prints as 2147942405,
    // the decimal form of 0x80070005, with no minus sign and no widening to 64 bits.
    const std::int32_t accessDenied = static_cast<std::int32_t>(0x80070005);
    EXPECT_EQ(FormatSafeLogLine(time, "main", "pipe_create_failed", static_cast<std::uint32_t>(accessDenied)),
              "2025-01-31T07:05:09Z role=main stage=pipe_create_failed error=2147942405\r\n");
    EXPECT_EQ(FormatSafeLogLine(time, "main", "x", static_cast<std::uint32_t>(-1)),
              "2025-01-31T07:05:09Z role=main stage=x error=4294967295\r\n");
}

// A bad field drops the whole line; it is not escaped or cut. With "line\r\nforged" written as it
// stands, one call would leave two lines in the log. The last case shows that capital letters are
// refused as well.
TEST(SafeLogFormat, WritesNothingForAMissingOrFreeFormField) {
    const UtcTime time{};
    struct Case {
        const char* role;
        const char* stage;
    };
    // Anything but a fixed name could carry a path, an address or output.
    for (const Case& c : {Case{"", "started"}, Case{"helper", ""}, Case{"helper", "a b"},
                          Case{"helper", "10.0.0.1:443"}, Case{"helper", "/etc/passwd"},
                          Case{"helper", "line\r\nforged"}, Case{"Helper", "started"}}) {
        EXPECT_EQ(FormatSafeLogLine(time, c.role, c.stage, 0), "") << c.role << " / " << c.stage;
    }
}

TEST(SafeLogFormat, CurrentTimeIsTheUtcTimeOfTheSystemClock) {
    // Read the system clock around ours and break it down with the C
    // library; a second boundary in between is the only reason they may
    // differ, so try again then. (std::time reads a coarse clock that may
    // lag a tick behind, so it is not the reference here.)
    const auto secondsNow = [] {
        // Rounded down first because to_time_t is free to round or truncate, and rounding up would
        // put the reference a second ahead.
        return std::chrono::system_clock::to_time_t(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = secondsNow();
        const auto now = CurrentUtcTime();
        const std::time_t after = secondsNow();
        // Equal seconds on both sides mean that the reading in between fell within that same
        // second, so an exact comparison is fair.
        if (before != after) continue;
        std::tm expected{};
        ASSERT_NE(::gmtime_r(&before, &expected), nullptr);
        // std::tm counts years from 1900 and months from 0, so January 2025 is held as 125 and 0.
        EXPECT_EQ(now.year, expected.tm_year + 1900);
        EXPECT_EQ(now.month, expected.tm_mon + 1);
        EXPECT_EQ(now.day, expected.tm_mday);
        EXPECT_EQ(now.hour, expected.tm_hour);
        EXPECT_EQ(now.minute, expected.tm_min);
        EXPECT_EQ(now.second, expected.tm_sec);
        return;
    }
    FAIL() << "the clock kept crossing second boundaries";
}

class SafeLogFile : public ::testing::Test {
protected:
    void SetUp() override { SetSafeLogDirectoryOverride(_dir.path()); }
    // The override is kept outside the fixture, so it is cleared here; otherwise later tests would
    // go on logging to a folder that is gone.
    void TearDown() override { SetSafeLogDirectoryOverride({}); }

    // Splits the file at "\r\n". A missing file gives no lines, and a tail without its line end is
    // kept with a mark, so that a half-written line shows up as a mismatch and is not quietly
    // dropped.
    std::vector<std::string> lines() const {
        std::ifstream file(_dir.path() / kSafeLogFileName, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = content.find("\r\n", start);
            if (end == std::string::npos) {
                result.push_back(content.substr(start) + "<unterminated>");
                break;
            }
            result.push_back(content.substr(start, end - start));
            start = end + 2;
        }
        return result;
    }

    test::TempDir _dir;
};

TEST_F(SafeLogFile, AppendsOneLinePerCall) {
    WriteSafeLog("main", "connect_requested");
    WriteSafeLog("main", "pipe_create_failed", 13);
    // With no role there is no line to write, so the three calls leave two lines.
    WriteSafeLog("", "ignored");
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].ends_with(" role=main stage=connect_requested error=0"));
    EXPECT_TRUE(written[1].ends_with(" role=main stage=pipe_create_failed error=13"));
}

// Separate processes share no lock in memory, so whole lines here depend on how each one appends
// to the file.
TEST_F(SafeLogFile, ConcurrentWritersInSeveralProcessesLeaveWholeLines) {
    constexpr int kProcesses = 6;
    constexpr int kLinesEach = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: running on would take it into the parent's checks
        // and the fixture's cleanup, which deletes the folder the others still write to.
        if (pid == 0) {
            const std::string role = "writer-" + std::to_string(p);
            for (int i = 0; i < kLinesEach; ++i) WriteSafeLog(role, "stage_with_a_longer_name", i);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The role has room for a single digit, which fits writers 0 to 5; with more than ten
    // processes the pattern would have to grow.
    const std::regex lineForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ role=writer-(\d) stage=stage_with_a_longer_name error=(\d+))");
    std::map<std::string, int> perWriter;
    const auto written = lines();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kProcesses * kLinesEach));
    for (const auto& line : written) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, lineForm)) << line;
        ++perWriter[match[1]];
    }
    // Visits only writers that left a line, but together with the total of 6 * 400 = 2400 it also
    // proves that none is missing.
    for (const auto& [writer, count] : perWriter) EXPECT_EQ(count, kLinesEach) << writer;
}

// The elevated helper writes the log beside the program. Whatever someone
// planted at its name must neither hold the helper nor be written through.
TEST_F(SafeLogFile, NeverBlocksOnNorWritesThroughWhatIsPlantedAtTheLogPath) {
    const auto path = _dir.path() / kSafeLogFileName;
    const auto target = _dir.path() / "target";
    std::ofstream(target) << "keep";

    // A FIFO with nobody reading: a blocking open would wait forever.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    WriteSafeLog("helper", "started");
    // A FIFO with a reader: opening works, but it is not a plain file.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // The non-blocking flag lets the read end open without waiting for a writer.
    ASSERT_GE(reader, 0);
    WriteSafeLog("helper", "started");
    char byte = 0;
    // Zero means that the FIFO is empty and no writer has it open. If the log still held it open,
    // this non-blocking read would fail with -1 instead.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing may arrive through the FIFO";
    ::close(reader);
    std::filesystem::remove(path);

    // A symbolic link and a hard link to a file someone wants grown.
    std::filesystem::create_symlink(target, path);
    WriteSafeLog("helper", "started");
    std::filesystem::remove(path);
    // Unlike the FIFO and the symbolic link, a hard link is a plain file in its own right, so
    // checking the file's type alone would let it through.
    std::filesystem::create_hard_link(target, path);
    WriteSafeLog("helper", "started");

    std::ifstream file(target);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
}

TEST(RuntimeWorkspace, StartupCleanupDeletesOnlyLeftoverConfigFiles) {
    test::TempDir dataHome;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the text that getenv returned. Later `previous`
    // is only compared with null.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);

    const auto workspace = GetRuntimeWorkspaceDirectory();
    EXPECT_EQ(workspace, dataHome.path() / "Quorix Vezuzi Vizidu" / "vpn-runtime");
    std::filesystem::create_directories(workspace);
    const auto readOnly = workspace / "quorix-runtime-1.json";
    std::ofstream(readOnly) << "{}";
    // A leftover may be read-only, and the cleanup has to delete it all the same.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    std::ofstream(workspace / "quorix-runtime-.json") << "{}";
    // A matching name is not enough: a directory stays, as does a file with something after
    // ".json".
    std::filesystem::create_directory(workspace / "quorix-runtime-2.json");
    std::ofstream(workspace / "other.json") << "{}";
    std::ofstream(workspace / "quorix-runtime-3.json.bak") << "{}";
    // A link named like a leftover: the link goes, its target (some file of
    // the user's) is neither deleted nor made writable.
    const auto outside = dataHome.path() / "outside.txt";
    std::ofstream(outside) << "mine";
    std::filesystem::permissions(outside, std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(outside, workspace / "quorix-runtime-link.json");

    DeleteStaleRuntimeConfigs();

    // symlink_status looks at the link itself; a plain exists would follow it and answer for the
    // target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(workspace / "quorix-runtime-link.json")));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_EQ(std::filesystem::status(outside).permissions(), std::filesystem::perms::owner_read);

    EXPECT_FALSE(std::filesystem::exists(readOnly));
    EXPECT_FALSE(std::filesystem::exists(workspace / "quorix-runtime-.json"));
    EXPECT_TRUE(std::filesystem::is_directory(workspace / "quorix-runtime-2.json"));
    EXPECT_TRUE(std::filesystem::exists(workspace / "other.json"));
    EXPECT_TRUE(std::filesystem::exists(workspace / "quorix-runtime-3.json.bak"));

    // An unset variable must become unset again, not empty. The checks above are EXPECTs, so a
    // failed one still gets as far as this.
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace quorix::vpn
