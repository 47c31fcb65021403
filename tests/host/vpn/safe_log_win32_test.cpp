// The safe log and the runtime workspace on Windows: the log beside the
// executable written with one append per line, the workspace under the
// local application data folder and its clean-up.
#include "host/vpn/os/files.h"
#include "host/vpn/os/paths.h"
#include "host/vpn/safe_log.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

namespace quorix::vpn {
namespace {

// Checks the log and the workspace through their effects on real files: each test calls the
// writing or clean-up function, then inspects what is on disk. Log tests write into a TempDir, the
// first by way of the directory override. The workspace test uses the real per-user folder, so it
// removes that itself.
TEST(SafeLogWin32, LivesBesideTheExecutableAndAppendsWholeLines) {
    const auto executable = os::ExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_EQ(test::Lowered(executable.extension().wstring()), L".exe");
    EXPECT_EQ(SafeLogPath(), executable.parent_path() / kSafeLogFileName);

    test::TempDir dir;
    SetSafeLogDirectoryOverride(dir.path());
    WriteSafeLog("main", "connect_requested");
    WriteSafeLog("helper", "mutex_failed", 183);
    WriteSafeLog("main", "free text");  // refused: not a fixed name
    // Cleared before the first assertion that can return early, so a failure below cannot leave
    // the override pointing at a deleted folder.
    SetSafeLogDirectoryOverride({});
    const auto text = test::ReadWholeFile(dir.path() / kSafeLogFileName);
    const auto firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The substring stops before the line break, and a call without a code must log error=0.
    EXPECT_TRUE(text.substr(0, firstEnd).ends_with(" role=main stage=connect_requested error=0")) << text;
    // Matching the very end of the file also proves that the refused third call appended nothing.
    EXPECT_TRUE(text.ends_with(" role=helper stage=mutex_failed error=183\r\n")) << text;
    EXPECT_EQ(text.find("free text"), std::string::npos);
}

TEST(SafeLogWin32, AppendsToAnExistingFileAndNeverTruncates) {
    test::TempDir dir;
    const auto file = dir.path() / "log.txt";
    EXPECT_TRUE(os::AppendToFile(file, "first\r\n"));
    EXPECT_TRUE(os::AppendToFile(file, "second\r\n"));
    EXPECT_EQ(test::ReadWholeFile(file), "first\r\nsecond\r\n");
    EXPECT_FALSE(os::AppendToFile(dir.path() / "missing-folder" / "log.txt", "x"));
}

TEST(RuntimeWorkspaceWin32, IsUnderLocalAppDataAndLosesOnlyLeftoverConfigFiles) {
    const auto workspace = GetRuntimeWorkspaceDirectory();
    ASSERT_FALSE(workspace.empty());
    EXPECT_EQ(workspace.parent_path().parent_path(), os::LocalApplicationDataDirectory());
    EXPECT_EQ(workspace.filename(), "vpn-runtime");
    std::filesystem::create_directories(workspace);
    const auto readOnly = workspace / "quorix-runtime-1.json";
    { std::ofstream(readOnly) << "{}"; }
    // Windows refuses to delete a read-only file, so the clean-up has to cope with the attribute.
    ASSERT_TRUE(::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    // A directory whose name matches the pattern must survive, since only files count as
    // leftovers.
    std::filesystem::create_directory(workspace / "quorix-runtime-2.json");
    { std::ofstream(workspace / "keep.json") << "{}"; }

    DeleteStaleRuntimeConfigs();

    EXPECT_FALSE(std::filesystem::exists(readOnly));
    EXPECT_TRUE(std::filesystem::is_directory(workspace / "quorix-runtime-2.json"));
    EXPECT_TRUE(std::filesystem::exists(workspace / "keep.json"));
    std::filesystem::remove_all(workspace);
}

}  // namespace
}  // namespace quorix::vpn
