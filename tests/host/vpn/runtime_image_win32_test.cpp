// How the elevated helper starts the tunnel runtime on Windows: its files
// opened and held so nobody can change them while in use, refused when
// missing, redirected or (with release trust) changeable by anyone but the
// administrator, started from the held file, and handed no handle of ours
// but its standard ones.
#include "host/vpn/os/file_handle.h"
#include "tests/support/build_tree_path.h"
#include "host/vpn/os/process.h"
#include "host/vpn/os/runtime_image.h"
#include "host/vpn/os/win32/link_rules.h"
#include "host/vpn/os/win32/security_descriptor.h"
#include "win32_test_support.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <functional>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;
using os::RuntimeRefusal;
using os::RuntimeTrust;
namespace fs = std::filesystem;

// The image owns the handles that keep the files held, so the files stay locked for as long as an
// Opened lives and are released when it goes out of scope.
struct Opened {
    std::unique_ptr<os::RuntimeImage> image;
    RuntimeRefusal refusal = RuntimeRefusal::none;
    os::ErrorCode error = 0;
};

// Checks the contract between the two results on each call: an image comes back exactly when the
// refusal is none. That is why the tests may look at either one. It uses EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Opened Open(const fs::path& program, RuntimeTrust trust) {
    Opened opened;
    opened.image = os::RuntimeImage::Open(program, trust, 0, opened.refusal, opened.error);
    EXPECT_EQ(opened.image != nullptr, opened.refusal == RuntimeRefusal::none) << program;
    return opened;
}

// Each test gets a fresh temporary folder with its own runtime folder inside, so a test may
// rename, replace or delete what is there without touching another test's files.
class RuntimeImageWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(runtimeDirectory());
        // A real executable is copied because one test starts it. Working on a copy also matters:
        // another test overwrites and deletes the program, which must not happen to the file in
        // the build tree.
        fs::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST), program());
    }
    fs::path runtimeDirectory() const { return _dir.path() / "runtime"; }
    fs::path program() const { return runtimeDirectory() / "sing-box.exe"; }

    test::TempDir _dir;
};

TEST_F(RuntimeImageWin32Test, DevelopmentTreeOfTheUserIsAcceptedAndNamedAsWritten) {
    const auto opened = Open(program(), RuntimeTrust::allowUserTree);
    ASSERT_TRUE(opened.image) << opened.error;
    EXPECT_EQ(opened.image->path(), program());
    // Forward slashes are the same path; the image names it the Windows way.
    const auto slashed = Open(fs::path(program().generic_wstring()), RuntimeTrust::allowUserTree);
    ASSERT_TRUE(slashed.image) << slashed.error;
    // Comparing two paths goes element by element and treats both separators alike, so it would
    // pass with the slashes left as they were. Only the native strings show that they were turned
    // into backslashes.
    EXPECT_EQ(slashed.image->path().native(), program().native());
}

TEST_F(RuntimeImageWin32Test, WhatIsMissingOrCouldLeadElsewhereIsRefused) {
    struct Case {
        const char* name;
        // Returns the path to open, given the runtime folder and the program in it. A case that
        // needs something on disk creates it here, and since all cases share one fixture it stays
        // there for the later ones.
        std::function<fs::path(const fs::path& folder, const fs::path& program)> prepare;
        RuntimeRefusal expected;
    };
    // The expected refusals are wider than their names. "missing" also covers a folder in the
    // file's place, a relative path, a share and a device path. "linkOnPath" also covers spellings
    // with no link in them: "runtime\..\runtime\sing-box.exe" resolves to the very program that
    // the first test accepts, and is refused for how it is written.
    const Case cases[] = {
        {"missing file", [](auto& folder, auto&) { return folder / "absent.exe"; }, RuntimeRefusal::missing},
        {"missing folder on the way", [](auto& folder, auto&) { return folder / "absent" / "sing-box.exe"; },
         RuntimeRefusal::missing},
        {"relative path", [](auto&, auto&) { return fs::path(L"runtime\\sing-box.exe"); }, RuntimeRefusal::missing},
        {"a folder at the file's name", [](auto& folder, auto&) {
             // The folder really exists, so this case shows that being there is not enough: the
             // last element must be a file.
             fs::create_directory(folder / "folder.exe");
             return folder / "folder.exe";
         }, RuntimeRefusal::missing},
        {"a file where a folder should be", [](auto&, auto& program) { return program / "sing-box.exe"; },
         RuntimeRefusal::missing},
        {"dot-dot on the way", [](auto& folder, auto&) { return folder / ".." / "runtime" / "sing-box.exe"; },
         RuntimeRefusal::linkOnPath},
        {"dot on the way", [](auto& folder, auto&) { return folder / "." / "sing-box.exe"; },
         RuntimeRefusal::linkOnPath},
        // Windows drops trailing dots and spaces: "runtime." is "runtime".
        {"trailing dot", [](auto& folder, auto&) { return fs::path(folder.wstring() + L".") / "sing-box.exe"; },
         RuntimeRefusal::linkOnPath},
        {"alternate data stream", [](auto&, auto& program) { return fs::path(program.wstring() + L":hidden"); },
         RuntimeRefusal::linkOnPath},
        {"network share", [](auto&, auto&) { return fs::path(L"\\\\server\\share\\sing-box.exe"); },
         RuntimeRefusal::missing},
        {"device namespace", [](auto&, auto& program) { return fs::path(L"\\\\?\\" + program.wstring()); },
         RuntimeRefusal::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Open(c.prepare(runtimeDirectory(), program()), RuntimeTrust::allowUserTree).refusal, c.expected);
    }
}

// How an entry on the runtime's path is judged from what its handle reports
// (its attributes and reparse tag), for every kind of reparse point: where
// links cannot be made, this is what shows that one would be refused.
TEST(RuntimeImageWin32, ReparsePointsThatLeadElsewhereAreRefused) {
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD tag;
        bool leadsElsewhere;
    };
    // The attribute decides first and the tag second: 0xA000000C leads elsewhere with the reparse
    // attribute and means nothing without it. Among real reparse points only the two storage
    // formats, compressed and deduplicated, pass. An unknown tag or a tag of zero is refused, so a
    // kind nobody thought of ends on the strict side.
    const Case cases[] = {
        {"plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
        {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"a tag without the reparse attribute is not a reparse point", FILE_ATTRIBUTE_NORMAL, 0xA000000C, false},
        {"symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, 0xA000000C, true},
        {"symbolic link to a folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0xA000000C, true},
        {"junction", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, true},
        {"app execution alias", FILE_ATTRIBUTE_REPARSE_POINT, 0x8000001B, true},
        {"cloud file placeholder", FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A, true},
        {"unknown kind", FILE_ATTRIBUTE_REPARSE_POINT, 0x12345678, true},
        {"reparse point without a tag", FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
        {"file compressed by the system", FILE_ATTRIBUTE_REPARSE_POINT, 0x80000017, false},
        {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::win32::LeadsElsewhere(c.attributes, c.tag), c.leadsElsewhere) << c.name;
    }
}

TEST_F(RuntimeImageWin32Test, SymbolicLinksOnTheWayOrAtTheFileAreRefused) {
    // Two places for a link: a folder on the way to the program, and the last element itself. Both
    // lead to the program that opens without complaint by its direct path, so a refusal can only
    // come from the link.
    const auto linkedFolder = _dir.path() / "linked";
    const auto linkedFile = runtimeDirectory() / "linked.exe";
    ::CreateSymbolicLinkW(linkedFolder.c_str(), runtimeDirectory().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    ::CreateSymbolicLinkW(linkedFile.c_str(), program().c_str(), 0);
    // Wine 8 reports success and makes nothing.
    if (::GetFileAttributesW(linkedFolder.c_str()) == INVALID_FILE_ATTRIBUTES ||
        ::GetFileAttributesW(linkedFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Making symbolic links on Windows needs a privilege or developer mode, so their absence
        // says nothing about the code under test. The check looks for the links themselves because
        // the calls' own results cannot be relied on.
        GTEST_SKIP() << "symbolic links cannot be made here (ReparsePointsThatLeadElsewhereAreRefused "
                        "covers how each entry's reparse tag is judged)";
    }
    EXPECT_EQ(Open(linkedFolder / "sing-box.exe", RuntimeTrust::allowUserTree).refusal, RuntimeRefusal::linkOnPath);
    EXPECT_EQ(Open(linkedFile, RuntimeTrust::allowUserTree).refusal, RuntimeRefusal::linkOnPath);
}

TEST_F(RuntimeImageWin32Test, HeldFilesCannotBeChangedUntilTheImageIsReleased) {
    const auto moved = _dir.path() / "moved";
    // An attempt returns true if the change went through. The same attempts run twice, while the
    // image is held and after its release. The second round shows that the first one failed
    // because of the held handles and not because the attempt could never have worked.
    struct Change {
        const char* name;
        std::function<bool()> attempt;
    };
    // The order counts in the second round, where each change succeeds: the rewrite needs the
    // program to exist, so it must come before the deletion, and the folder is renamed last.
    const Change changes[] = {
        {"rewrite the program", [&] {
             // Getting a handle with write access is proof enough, so nothing is written and the
             // program stays intact. This open lets others read and write, which leaves it to the
             // image's handles to turn it away.
             const HANDLE file = ::CreateFileW(program().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr);
             if (file == INVALID_HANDLE_VALUE) return false;
             ::CloseHandle(file);
             return true;
         }},
        {"replace the program", [&] {
             { std::ofstream(_dir.path() / "other.exe") << "other"; }
             return ::MoveFileExW((_dir.path() / "other.exe").c_str(), program().c_str(), MOVEFILE_REPLACE_EXISTING) !=
                    FALSE;
         }},
        {"delete the program", [&] { return ::DeleteFileW(program().c_str()) != FALSE; }},
        {"rename the runtime folder", [&] {
             // The folder is moved back at once, so that the paths built from runtimeDirectory()
             // keep working whatever comes next.
             if (!::MoveFileExW(runtimeDirectory().c_str(), moved.c_str(), 0)) return false;
             ::MoveFileExW(moved.c_str(), runtimeDirectory().c_str(), 0);
             return true;
         }},
    };
    {
        // The inner block sets the moment of release: the image is destroyed at its closing brace,
        // before the second round of attempts.
        const auto opened = Open(program(), RuntimeTrust::allowUserTree);
        ASSERT_TRUE(opened.image) << opened.error;
        for (const auto& change : changes) EXPECT_FALSE(change.attempt()) << change.name;
        // Reading the program, which starting it needs, is left to anyone.
        EXPECT_EQ(test::ReadWholeFile(program()).size(), fs::file_size(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST)));
    }
    // Needs the block above to have ended. If the image still lived here, these attempts would
    // fail as they did in the first round.
    for (const auto& change : changes) EXPECT_TRUE(change.attempt()) << change.name << " after the release";
}

// The held file is what runs: the process starts from the image's path
// (not from `program`, which only names it), while its handles are held.
TEST_F(RuntimeImageWin32Test, ChildStartsFromTheHeldFile) {
    const auto opened = Open(program(), RuntimeTrust::allowUserTree);
    ASSERT_TRUE(opened.image) << opened.error;
    os::ChildProcessSetup setup;
    // No such file exists, so the start can only succeed if the path is taken from the image.
    setup.program = _dir.path() / "not-there.exe";
    // A plain pointer that owns nothing: `opened` has to outlive the start, and here it lives to
    // the end of the test.
    setup.image = opened.image.get();
    setup.arguments = {"--sleep", "0"};
    setup.workingDirectory = runtimeDirectory();
    os::ErrorCode error = 0;
    auto child = os::StartChildProcess(setup, error);
    ASSERT_TRUE(child) << error;
    // The wait is bounded so that a child that hangs fails the test instead of stopping the whole
    // run. The exit code is read only once the process is known to have ended.
    ASSERT_EQ(child->wait(10s), os::WaitOutcome::signalled);
    EXPECT_EQ(child->exitCode(), 0u);
}

// Under Wine every file belongs to the signed-in user (who is also in
// Administrators): a temporary tree is never the administrator's.
TEST_F(RuntimeImageWin32Test, ReleaseTrustRefusesTheUsersOwnTree) {
    const auto opened = Open(program(), RuntimeTrust::administratorOnly);
    EXPECT_FALSE(opened.image);
    // Either refusal is right, since the owner of a new file depends on the account. It may be the
    // user, or the Administrators group for an elevated one, and then it is the user's own rights
    // in the DACL that give the tree away.
    EXPECT_TRUE(opened.refusal == RuntimeRefusal::untrustedOwner ||
                opened.refusal == RuntimeRefusal::writableByOthers)
        << static_cast<int>(opened.refusal);
}

TEST(RuntimeImageSecurityWin32, OnlyTheAdministratorMayOwnOrChangeAnEntry) {
    using os::win32::RuntimePathEntry;
    // The kind of entry changes the verdict only where names can be added: an outer folder may let
    // others do that, the runtime's own folder may not.
    constexpr auto outer = RuntimePathEntry::outerFolder;
    constexpr auto own = RuntimePathEntry::ownFolder;
    constexpr auto file = RuntimePathEntry::file;
    // What an installed program's folders carry: the administrator and the
    // system in full, users reading, and entries only passed on to children.
    const std::wstring installed = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-"
                                   L"1850168911-2147883270)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)";
    // The descriptor is SDDL text: an owner ("O:"), then a DACL ("D:") of entries in the form
    // (type;flags;rights;;;who). Judging text instead of real files lets the test cover owners and
    // rights that it could not set up on disk without being an administrator.
    struct Case {
        const char* name;
        std::wstring descriptor;
        RuntimePathEntry entry;
        RuntimeRefusal expected;
    };
    // Most rows take the accepted `installed` list and change one thing, so the verdict can be
    // traced to it. For example, 0x1301bf adds the bits 0x10116 to the harmless 0x1200a9, among
    // them 0x2, 0x4 and 0x100, which other rows try singly. "WD" means Everyone in the last field
    // but the right to change the DACL in the rights field. In the deny row, substr(0, 3) is
    // "D:P", so the deny entry lands first; the later grant must still count against the file.
    const Case cases[] = {
        {"installed file, owner Administrators", L"O:BA" + installed, file, RuntimeRefusal::none},
        {"installed folder, owner SYSTEM", L"O:SY" + installed, own, RuntimeRefusal::none},
        {"owner TrustedInstaller",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1850168911-2147883270" + installed, outer,
         RuntimeRefusal::none},
        {"owner a user", L"O:S-1-5-21-1-2-3-1001" + installed, file, RuntimeRefusal::untrustedOwner},
        {"owner Users", L"O:BU" + installed, file, RuntimeRefusal::untrustedOwner},
        {"owner a look-alike of TrustedInstaller",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1850168911-2147883271" + installed, file,
         RuntimeRefusal::untrustedOwner},
        {"Everyone may write the file", L"O:BA" + installed + L"(A;;FW;;;WD)", file,
         RuntimeRefusal::writableByOthers},
        {"users may modify the file", L"O:BA" + installed + L"(A;;0x1301bf;;;BU)", file,
         RuntimeRefusal::writableByOthers},
        {"generic write to a user", L"O:BA" + installed + L"(A;;GW;;;S-1-5-21-1-2-3-1001)", file,
         RuntimeRefusal::writableByOthers},
        {"generic all to authenticated users", L"O:BA" + installed + L"(A;;GA;;;AU)", outer,
         RuntimeRefusal::writableByOthers},
        {"users may delete the file", L"O:BA" + installed + L"(A;;SD;;;BU)", file, RuntimeRefusal::writableByOthers},
        {"users may change the DACL", L"O:BA" + installed + L"(A;;WD;;;BU)", file, RuntimeRefusal::writableByOthers},
        {"users may take ownership", L"O:BA" + installed + L"(A;;WO;;;BU)", outer, RuntimeRefusal::writableByOthers},
        {"users may remove names from an outer folder", L"O:BA" + installed + L"(A;;0x40;;;BU)", outer,
         RuntimeRefusal::writableByOthers},
        {"a write grant that a deny entry before it takes back", L"O:BA" + installed.substr(0, 3) +
                                                                    L"(D;;FW;;;BU)" + installed.substr(3) +
                                                                    L"(A;;FW;;;BU)",
         file, RuntimeRefusal::writableByOthers},
        // "C:\" lets authenticated users create folders in it: new names
        // change nothing we hold, but in the runtime's own folder they would
        // be libraries that the runtime loads.
        {"outer folder where users may add folders", L"O:BA" + installed + L"(A;;0x4;;;AU)", outer,
         RuntimeRefusal::none},
        {"outer folder where users may add files", L"O:BA" + installed + L"(A;;0x2;;;AU)", outer,
         RuntimeRefusal::none},
        {"own folder where users may add files", L"O:BA" + installed + L"(A;;0x2;;;AU)", own,
         RuntimeRefusal::writableByOthers},
        {"own folder where users may add folders", L"O:BA" + installed + L"(A;;0x4;;;AU)", own,
         RuntimeRefusal::writableByOthers},
        {"users may write the file's attributes", L"O:BA" + installed + L"(A;;0x100;;;BU)", file,
         RuntimeRefusal::writableByOthers},
        {"a grant only passed on to new children", L"O:BA" + installed + L"(A;OICIIO;FA;;;AU)", own,
         RuntimeRefusal::none},
        {"a grant that applies here and to children", L"O:BA" + installed + L"(A;OICI;FA;;;AU)", own,
         RuntimeRefusal::writableByOthers},
        {"the administrator's own full control only", L"O:BAD:P(A;;FA;;;BA)", file, RuntimeRefusal::none},
        {"an empty DACL", L"O:SYD:P", file, RuntimeRefusal::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion allocates the descriptor, and LocalFree must release it in each round. If
        // the conversion fails, the ASSERT leaves the test before there is anything to free.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor.c_str(), SDDL_REVISION_1,
                                                                          &descriptor, nullptr))
            << ::GetLastError();
        // EXPECT rather than ASSERT: a wrong verdict must not skip the LocalFree below, nor hide
        // the results of the remaining rows.
        EXPECT_EQ(os::win32::JudgeAdministratorOnly(descriptor, c.entry), c.expected);
        ::LocalFree(descriptor);
    }

    // No DACL at all lets everyone do anything. Built by hand: Wine turns
    // "D:NO_ACCESS_CONTROL" into an empty DACL, which is the opposite.
    SECURITY_DESCRIPTOR noDacl{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&noDacl, SECURITY_DESCRIPTOR_REVISION));
    // The descriptor only stores a pointer to this SID, so the buffer must stay alive until the
    // verdict is in. SECURITY_MAX_SID_SIZE is large enough for any SID.
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize));
    // A trusted owner gets the owner check out of the way, so the refusal expected below can only
    // be due to the DACL.
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&noDacl, administrators, FALSE));
    // TRUE with a null pointer means "a DACL is present and it is null", which grants everything.
    // The empty DACL in the table above grants nothing and is accepted.
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&noDacl, TRUE, nullptr, FALSE));
    EXPECT_EQ(os::win32::JudgeAdministratorOnly(&noDacl, file), RuntimeRefusal::writableByOthers);
}

TEST(ChildProcessWin32, InheritsItsStandardHandlesAndNoOtherHandleOfOurs) {
    // While any process holds a pipe's write end, its reader sees no end of
    // data: whether the child holds the end shows whether it inherited it.
    const auto childHoldsWriteEnd = [](bool asStandardOutput) {
        os::ErrorCode error = 0;
        auto pipe = os::CreateAnonymousPipe(os::ChildEnd::write, error);  // write end inheritable
        EXPECT_TRUE(pipe) << error;
        if (!pipe) return false;
        os::ChildProcessSetup setup;
        setup.program = quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST);
        // The child must still be alive when the pipe is probed, since its end closes its handles
        // and would look the same as never having had them.
        setup.arguments = {"--sleep", "60000"};
        if (asStandardOutput) setup.standardOutput = &pipe->writeEnd;
        auto child = os::StartChildProcess(setup, error);
        EXPECT_TRUE(child) << error;
        if (!child) return false;
        // Our own copy has to go first. While it is open the pipe has a writer in any case, and
        // the answer would be true for both kinds of child.
        pipe->writeEnd.reset();
        // A pipe that is empty but still has a writer gives a value, namely zero bytes. Once the
        // last writer is gone the call fails instead.
        const bool held = pipe->readEnd.bytesAvailable(error).has_value();
        if (!held) {
            // Pins down the reason, so that some unrelated failure of the probe is not taken for a
            // handle that was not inherited.
            EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_BROKEN_PIPE));
        }
        // Ends the sleeping child early; otherwise it would outlive the test by up to a minute.
        child->terminate(1);
        child->wait(10s);
        return held;
    };
    // This is also the control for the next line: it shows that the probe does notice a child
    // holding the end, without which a false there would prove little.
    EXPECT_TRUE(childHoldsWriteEnd(true)) << "its standard output reaches the child";
    EXPECT_FALSE(childHoldsWriteEnd(false)) << "an inheritable handle that is not its own stays with us";
}

}  // namespace
}  // namespace quorix::vpn
