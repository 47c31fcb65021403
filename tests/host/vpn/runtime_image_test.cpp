// The runtime program as the elevated helper opens it: refused when anyone
// but its rightful owner could have changed it or a folder on its way, and
// started from the very file that was checked.
#include "host/vpn/os/file_handle.h"
#include "tests/support/build_tree_path.h"
#include "host/vpn/os/process.h"
#include "host/vpn/os/runtime_image.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;
using os::RuntimeRefusal;
using os::RuntimeTrust;
namespace fs = std::filesystem;

const auto kMe = static_cast<std::uint32_t>(::geteuid());

void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Gives `path` an access ACL: the owner's, group's and others' entries
// from its mode, the named entries given, and a mask.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
bool SetAcl(const fs::path& path, std::initializer_list<AclEntry> named, std::uint16_t mask) {
    constexpr std::uint32_t undefined = 0xffffffff;
    std::vector<AclEntry> entries{{0x01, 7, undefined}};
    for (const auto& entry : named) {
        if (entry.tag == 0x02) entries.push_back(entry);
    }
    entries.push_back({0x04, 5, undefined});
    for (const auto& entry : named) {
        if (entry.tag == 0x08) entries.push_back(entry);
    }
    entries.push_back({0x10, mask, undefined});
    entries.push_back({0x20, 5, undefined});
    std::string blob;
    const auto put = [&blob](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

RuntimeRefusal Refusal(const fs::path& program, RuntimeTrust trust, std::uint32_t user = kMe) {
    RuntimeRefusal refusal = RuntimeRefusal::none;
    os::ErrorCode error = 0;
    const auto image = os::RuntimeImage::Open(program, trust, user, refusal, error);
    EXPECT_EQ(image != nullptr, refusal == RuntimeRefusal::none) << program;
    return refusal;
}

class RuntimeImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(_dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(runtimeDirectory());
        WriteScript(program(), "echo original");
    }
    fs::path runtimeDirectory() const { return _dir.path() / "runtime"; }
    fs::path program() const { return runtimeDirectory() / "sing-box"; }

    test::TempDir _dir;
};

TEST_F(RuntimeImageTest, DevelopmentTreeOfTheUserIsAccepted) {
    EXPECT_EQ(Refusal(program(), RuntimeTrust::allowUserTree), RuntimeRefusal::none);
}

TEST_F(RuntimeImageTest, WhatCouldHaveBeenChangedOrRedirectedIsRefused) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& runtimeDirectory, const fs::path& program)> prepare;
        RuntimeRefusal expected;
    };
    const Case cases[] = {
        {"missing", [](auto& folder, auto&) { return folder / "absent"; }, RuntimeRefusal::missing},
        {"relative path", [](auto&, auto&) { return fs::path("runtime/sing-box"); }, RuntimeRefusal::missing},
        {"a folder", [](auto& folder, auto&) {
             fs::create_directory(folder / "folder");
             return folder / "folder";
         }, RuntimeRefusal::missing},
        {"a FIFO (must not hang)", [](auto& folder, auto&) {
             ::mkfifo((folder / "fifo").c_str(), 0755);
             return folder / "fifo";
         }, RuntimeRefusal::missing},
        {"link at the file", [](auto& folder, auto& program) {
             fs::create_symlink(program, folder / "link");
             return folder / "link";
         }, RuntimeRefusal::linkOnPath},
        {"link on the way", [](auto& folder, auto&) {
             fs::create_directory_symlink(folder, folder.parent_path() / "linked");
             return folder.parent_path() / "linked" / "sing-box";
         }, RuntimeRefusal::linkOnPath},
        {"dot-dot on the way", [](auto& folder, auto&) { return folder / ".." / "runtime" / "sing-box"; },
         RuntimeRefusal::linkOnPath},
        {"file writable by others", [](auto&, auto& program) {
             fs::permissions(program, fs::perms::others_write, fs::perm_options::add);
             return program;
         }, RuntimeRefusal::writableByOthers},
        {"file writable by its group", [](auto&, auto& program) {
             fs::permissions(program, fs::perms::group_write, fs::perm_options::add);
             // As root: the group "users", not root's. Otherwise the file
             // keeps the user's own group, which is not root's either.
             if (::geteuid() == 0 && ::chown(program.c_str(), static_cast<uid_t>(-1), 100) != 0) return fs::path();
             return program;
         }, RuntimeRefusal::writableByOthers},
        {"folder writable by others", [](auto& folder, auto& program) {
             fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
             return program;
         }, RuntimeRefusal::writableByOthers},
        // The mode bits of these show at most the mask; the ACL says who.
        {"file writable by a named user", [](auto&, auto& program) {
             return SetAcl(program, {{0x02, 7, 12345}}, 7) ? program : fs::path();
         }, RuntimeRefusal::writableByOthers},
        {"folder writable by a named group", [](auto& folder, auto& program) {
             return SetAcl(folder, {{0x08, 7, 12345}}, 7) ? program : fs::path();
         }, RuntimeRefusal::writableByOthers},
        {"named user whose write the mask takes away", [](auto&, auto& program) {
             return SetAcl(program, {{0x02, 7, 12345}}, 5) ? program : fs::path();
         }, RuntimeRefusal::none},
        {"named entries that only read", [](auto& folder, auto& program) {
             return SetAcl(folder, {{0x02, 5, 12345}, {0x08, 5, 12345}}, 5) && SetAcl(program, {{0x02, 5, 12345}}, 5)
                        ? program
                        : fs::path();
         }, RuntimeRefusal::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const auto folder = dir.path() / "runtime";
        fs::create_directory(folder);
        WriteScript(folder / "sing-box", "true");
        const auto path = c.prepare(folder, folder / "sing-box");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(Refusal(path, RuntimeTrust::allowUserTree), c.expected);
    }
}

TEST_F(RuntimeImageTest, ReleaseTrustRefusesAUserWritableTree) {
    // The test folder sits under /tmp, which everyone may write to: fine
    // for development, never for the administrator's runtime.
    EXPECT_EQ(Refusal(program(), RuntimeTrust::administratorOnly), RuntimeRefusal::writableByOthers);
    if (::geteuid() == 0) {
        // As root, files of another user: refused by both trusts.
        ASSERT_EQ(::chown(program().c_str(), 65534, 65534), 0);
        EXPECT_EQ(Refusal(program(), RuntimeTrust::allowUserTree), RuntimeRefusal::untrustedOwner);
    } else {
        // As a user, the user's own tree is not the administrator's.
        EXPECT_EQ(Refusal(program(), RuntimeTrust::allowUserTree, kMe + 1), RuntimeRefusal::untrustedOwner);
    }
}

TEST_F(RuntimeImageTest, ReleaseTrustAcceptsAnAdministratorTree) {
    // The build tree of a root build is such a tree: root-owned from "/" on
    // and writable by root alone.
    const fs::path folder = fs::path(quorix::testing::BuildTreePath(QUORIX_TEST_BINARY_DIR)) / "runtime-image-test";
    if (::geteuid() != 0 || Refusal(fs::path(quorix::testing::BuildTreePath(QUORIX_TEST_BINARY_DIR)) / "CMakeCache.txt",
                                    RuntimeTrust::administratorOnly) != RuntimeRefusal::none) {
        GTEST_SKIP() << "needs a build tree that only root can write";
    }
    fs::remove_all(folder);
    fs::create_directory(folder);
    WriteScript(folder / "sing-box", "true");
    EXPECT_EQ(Refusal(folder / "sing-box", RuntimeTrust::administratorOnly), RuntimeRefusal::none);
    fs::remove_all(folder);
}

TEST_F(RuntimeImageTest, StartsTheFileThatWasCheckedEvenIfThePathIsSwappedAfterwards) {
    RuntimeRefusal refusal = RuntimeRefusal::none;
    os::ErrorCode error = 0;
    const auto image = os::RuntimeImage::Open(program(), RuntimeTrust::allowUserTree, kMe, refusal, error);
    ASSERT_TRUE(image) << static_cast<int>(refusal);

    // Someone puts another program at the path between the check and the start.
    WriteScript(runtimeDirectory() / "swap", "echo swapped");
    fs::rename(runtimeDirectory() / "swap", program());

    auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(output);
    os::ChildProcessSetup setup;
    setup.program = program();
    setup.image = image.get();
    setup.standardOutput = &output->writeEnd;
    auto child = os::StartChildProcess(setup, error);
    ASSERT_TRUE(child) << error;
    output->writeEnd.reset();
    ASSERT_EQ(child->wait(10s), os::WaitOutcome::signalled);
    char buffer[64] = {};
    const auto got = output->readEnd.readSome(buffer, error);
    EXPECT_EQ(std::string(buffer, got), "original\n");
}

}  // namespace
}  // namespace quorix::vpn
