// The control pipe as a Windows named pipe: its name, its owner-only DACL
// read back from the live pipe, the connection wait with its watchdog, and
// cancelling and breaking blocked calls.
#include "host/vpn/os/control_pipe.h"
#include "tests/support/build_tree_path.h"
#include "host/vpn/os/win32/link_rules.h"
#include "host/vpn/os/win32/security_descriptor.h"
#include "host/vpn/os/win32/unique_handle.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/session_manager.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;

// Records a failure but goes on, because gtest's ASSERT macros cannot be used in a function that
// returns a value. A failed call yields an empty name, which the name tests then reject as well.
std::string NewPipeName() {
    os::ErrorCode error = 0;
    auto name = MakePipeName(error);
    EXPECT_TRUE(name) << error;
    return name.value_or("");
}

// Both ends of one pipe, held by the test process itself. Either can be closed alone by resetting
// it. On destruction the client goes first, since members are destroyed in reverse order of
// declaration.
struct PipePair {
    std::unique_ptr<os::ControlPipe> server;
    std::unique_ptr<os::ControlPipe> client;
};

PipePair ConnectedPair() {
    PipePair pair;
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    pair.server = os::ControlPipe::CreateServer(name, error);
    EXPECT_TRUE(pair.server) << error;
    // Open takes the process id it expects at the server end. Both ends live in this process here,
    // so that is our own id. The server must be created first, or there is no pipe to open.
    pair.client = os::ControlPipe::Open(name, os::CurrentProcessId(), error);
    EXPECT_TRUE(pair.client) << error;
    // The client came before the wait (ERROR_PIPE_CONNECTED): that counts.
    EXPECT_TRUE(ConnectPipeWithTimeout(*pair.server, nullptr, 1s, error)) << error;
    // Success must leave no error code behind, not even ERROR_PIPE_CONNECTED for the client that
    // came early.
    EXPECT_EQ(error, 0u);
    return pair;
}

// Runs the helper host from the build tree in the mode its arguments choose. The caller owns the
// process and must check for null, as a failed start is only recorded here.
std::unique_ptr<os::Process> StartHelperHost(const std::vector<std::string>& arguments) {
    os::ErrorCode error = 0;
    os::ChildProcessSetup setup;
    setup.program = quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST);
    setup.arguments = arguments;
    auto process = os::StartChildProcess(setup, error);
    EXPECT_TRUE(process) << error;
    return process;
}

// The one ACE of an owner-only DACL, with generic rights mapped the way the
// system maps them for a pipe (GA is stored as the file rights it means).
struct OwnerOnlyDacl {
    bool isProtected = false;
    DWORD aceCount = 0;
    // ACCESS_ALLOWED_ACE_TYPE is 0, so a zero default would make a DACL that was never read look
    // like an allowing one. 0xff keeps the two apart.
    BYTE aceType = 0xff;
    ACCESS_MASK mask = 0;
    std::wstring sid;
};

// Reduces a descriptor to comparable values, copying all it keeps, so the caller may free the
// descriptor afterwards. Only the first entry is described; aceCount tells the caller whether
// there are others.
OwnerOnlyDacl Describe(PSECURITY_DESCRIPTOR descriptor) {
    OwnerOnlyDacl result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // A missing or null DACL grants everyone access. It leaves aceCount at 0, so a test that
    // demands exactly one entry fails on it.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        return result;
    }
    ACL_SIZE_INFORMATION size{};
    ::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation);
    result.aceCount = size.AceCount;
    void* ace = nullptr;
    if (size.AceCount == 0 || !::GetAce(dacl, 0, &ace)) return result;
    // The entry points into the descriptor and is not a copy. Plain allow and deny entries share
    // this layout, so the cast reads both, and aceType tells them apart.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    result.aceType = allowed->Header.AceType;
    GENERIC_MAPPING fileMapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    // Mapping makes a requested and a stored mask comparable: GENERIC_ALL, 0x10000000, becomes
    // FILE_ALL_ACCESS, 0x1F01FF. A mask read from the live pipe already holds file rights and
    // passes through unchanged.
    result.mask = allowed->Mask;
    ::MapGenericMask(&result.mask, &fileMapping);
    LPWSTR sidText = nullptr;
    // The SID lies inline in the entry, starting at SidStart, so the address of that field serves
    // as the SID pointer. The text is allocated by the system and must be released with LocalFree
    // once copied.
    if (::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sidText)) {
        result.sid = sidText;
        ::LocalFree(sidText);
    }
    return result;
}

TEST(ControlPipeWin32, NamesAreFreshRandomHexPipeNames) {
    std::set<std::string> names;
    // regex_match has to cover the whole name, so extra characters at either end fail too. The 32
    // hex digits stand for 128 bits.
    const std::regex form(R"(\\\\\.\\pipe\\quorix-vpn-[0-9a-f]{32})");
    for (int i = 0; i < 20; ++i) {
        const auto name = NewPipeName();
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        names.insert(name);
    }
    // The set drops repeats, so a single duplicate among the 20 names would leave 19.
    EXPECT_EQ(names.size(), 20u);
}

TEST(ControlPipeWin32, HelperAcceptsOnlyTheFormOfAFreshName) {
    const std::string digits = "0123456789abcdef0123456789abcdef";
    const std::string prefix = R"(\\.\pipe\quorix-vpn-)";
    struct Case {
        std::string name;
        bool expected;
    };
    // Most refused names differ from a good one in a single respect, so a failure points at the
    // rule that gave way. The name with the NUL has 31 digits plus that byte, 32 characters in
    // all: a length check alone would let it through.
    const Case cases[] = {
        {prefix + digits, true},
        {NewPipeName(), true},
        {prefix + digits.substr(1), false},                    // 31 digits
        {prefix + digits + "0", false},                        // 33 digits
        {prefix + "0123456789ABCDEF0123456789abcdef", false},  // upper case
        {prefix + "0123456789abcdeg0123456789abcdef", false},
        {prefix + digits + "\\x", false},
        {prefix + digits.substr(0, 31) + std::string(1, '\0'), false},
        {R"(\\.\pipe\other-vpn-)" + digits, false},
        {R"(\\.\PIPE\quorix-vpn-)" + digits, false},
        {R"(\\server\pipe\quorix-vpn-)" + digits, false},  // another computer's pipe
        {R"(\\?\pipe\quorix-vpn-)" + digits, false},
        {R"(\\.\pipe\x\..\quorix-vpn-)" + digits, false},
        {R"(\\.\pipe\\quorix-vpn-)" + digits, false},
        {R"(\\.\pipe\)" + digits, false},
        {R"(C:\quorix-vpn-)" + digits, false},
        {"quorix-vpn-" + digits, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(os::IsExpectedControlPipeName(c.name, 0), c.expected) << c.name;
}

// What the client asks of the pipe's server when it opens the pipe: the
// level of impersonation Windows then grants at most. Wine grants full
// impersonation whatever is asked, so under Wine this is what shows that
// the client asks for identification only; the test below shows on
// Windows that the server gets no more.
TEST(ControlPipeWin32, ClientAllowsTheServerToIdentifyItOnly) {
    // The level is a number in a two-bit field, not a set of flags: anonymous 0, identification
    // 0x10000, impersonation 0x20000, delegation 0x30000. Testing the identification bit alone
    // would also accept delegation, so the whole field is masked out and compared.
    constexpr DWORD kLevelBits = SECURITY_ANONYMOUS | SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION |
                                 SECURITY_DELEGATION;
    EXPECT_NE(os::win32::kControlPipeClientFlags & SECURITY_SQOS_PRESENT, 0u)
        << "without SECURITY_SQOS_PRESENT the level is ignored and the server may impersonate";
    EXPECT_EQ(os::win32::kControlPipeClientFlags & kLevelBits, static_cast<DWORD>(SECURITY_IDENTIFICATION));
}

// The helper runs as the administrator: the UI process at the other end may
// find out who it is, but must not be able to act in its name.
TEST(ControlPipeWin32, ServerCanOnlyIdentifyTheHelperNeverActAsIt) {
    // Only Wine's ntdll exports this function, which makes it the usual way to detect Wine.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine grants full impersonation whatever level the client allows "
                        "(ClientAllowsTheServerToIdentifyItOnly covers the request)";
    }
    const auto name = NewPipeName();
    // Created directly through the Windows API because the impersonation call below needs the raw
    // server handle. A client may open the pipe as soon as it exists, so no connection wait is
    // needed.
    const os::win32::UniqueHandle server(::CreateNamedPipeW(os::win32::Utf8ToWide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1024, 1024, 0, nullptr));
    ASSERT_TRUE(server.valid()) << ::GetLastError();
    os::ErrorCode error = 0;
    auto client = os::ControlPipe::Open(name, os::CurrentProcessId(), error);
    ASSERT_TRUE(client) << error;
    // Windows lets a server impersonate a pipe client only after reading data from it. One small
    // frame is enough: 4 length bytes and the 5 of "hello" fill the 9-byte buffer.
    ASSERT_TRUE(WritePipeFrame(*client, "hello"));
    char bytes[9];
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(server.get(), bytes, sizeof bytes, &got, nullptr));

    ASSERT_TRUE(::ImpersonateNamedPipeClient(server.get())) << ::GetLastError();
    HANDLE rawToken = nullptr;
    // TRUE has the access check made as the process, not as the impersonated client, because an
    // identification-level token cannot be used to open objects.
    const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &rawToken);
    // Saved before RevertToSelf can overwrite it. The result is asserted only after reverting, so
    // a failure cannot leave the test thread impersonating.
    const DWORD openFailure = ::GetLastError();
    ::RevertToSelf();
    ASSERT_TRUE(opened) << openFailure;
    const os::win32::UniqueHandle token(rawToken);
    // Starts at a level the test rejects, so a value that was never filled in cannot pass.
    SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation;
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token.get(), TokenImpersonationLevel, &level, sizeof level, &size));
    EXPECT_EQ(level, SecurityIdentification);
}

TEST(ControlPipeWin32, LivePipeCarriesExactlyTheOwnerOnlyDacl) {
    os::ErrorCode error = 0;
    const auto sid = os::win32::CurrentUserSidText(error);
    ASSERT_FALSE(sid.empty()) << error;
    const auto expected = os::win32::CreateOwnerOnlySecurityDescriptor(error);
    ASSERT_TRUE(expected) << error;
    LPWSTR expectedText = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(expected.get(), SDDL_REVISION_1,
                                                                      DACL_SECURITY_INFORMATION, &expectedText,
                                                                      nullptr));
    // In this notation D: opens the DACL, P marks it protected from inheritance, and the single
    // entry allows (A) all generic rights (GA) to the user's SID.
    EXPECT_EQ(std::wstring(expectedText), L"D:P(A;;GA;;;" + sid + L")");
    ::LocalFree(expectedText);

    const auto name = NewPipeName();
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server) << error;
    PSECURITY_DESCRIPTOR live = nullptr;
    // This function returns its error code directly instead of setting the last error, hence the
    // comparison with ERROR_SUCCESS.
    ASSERT_EQ(::GetNamedSecurityInfoW(os::win32::Utf8ToWide(name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr, &live),
              ERROR_SUCCESS);
    const auto readBack = Describe(live);
    ::LocalFree(live);
    const auto wanted = Describe(expected.get());
    EXPECT_TRUE(readBack.isProtected) << "no inherited entries may widen it";
    EXPECT_EQ(readBack.aceCount, 1u);
    EXPECT_EQ(readBack.aceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(readBack.sid, sid);
    EXPECT_EQ(readBack.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(readBack.mask, wanted.mask);
}

TEST(ControlPipeWin32, ConnectWaitEndsAsSoonAsTheHelperExits) {
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(NewPipeName(), error);
    ASSERT_TRUE(server);
    // A malformed helper command line: the helper exits 1 at once.
    auto helper = StartHelperHost({"--vpn-helper", "pipe", "0"});
    ASSERT_TRUE(helper);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, helper.get(), 20s, error));
    // Running out of time gives the same error code as the helper's exit, so only the clock tells
    // them apart: ending within 10 s of a 20 s limit means the exit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(helper->exitCode(), 1u);
}

TEST(ControlPipeWin32, ConnectWaitGivesUpAtItsTimeLimitAndOnABreak) {
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(NewPipeName(), error);
    ASSERT_TRUE(server);
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, nullptr, 200ms, error));
    EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_OPERATION_ABORTED));

    // The pause gives the main thread time to enter the second wait, so the break hits a wait in
    // progress. That wait uses the server whose first wait timed out, so a timeout must leave it
    // fit for another.
    std::thread breaker([&] {
        std::this_thread::sleep_for(100ms);
        server->breakConnection();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, nullptr, 20s, error));
    breaker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(error, os::CancelledError());
}

TEST(ControlPipeWin32, ServerTurnsAwayAClientThatIsNotTheHelper) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    auto helper = StartHelperHost({"--sleep", "5000"});  // never connects
    ASSERT_TRUE(helper);
    // Opening succeeds, since this process really is the server the client expects. The refusal
    // has to come from the server, which finds a client whose process id is not the helper's.
    auto impostor = os::ControlPipe::Open(name, os::CurrentProcessId(), error);
    ASSERT_TRUE(impostor) << error;
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, helper.get(), 500ms, error));
    helper->terminate(1);
    std::string frame;
    // A client still connected would block here, as nothing is ever sent to it. The read returns
    // with a failure only because the server dropped the connection.
    EXPECT_FALSE(ReadPipeFrame(*impostor, frame)) << "the impostor was disconnected";
}

TEST(ControlPipeWin32, HelperRefusesAServerThatIsNotTheUiProcess) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    // Windows process ids are multiples of four, so adding 4 gives an id of valid form that is
    // certainly not ours.
    EXPECT_FALSE(os::ControlPipe::Open(name, os::CurrentProcessId() + 4, error));
    EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_ACCESS_DENIED));
}

TEST(ControlPipeWin32, LargestConfigurationIsWrittenWithoutWaitingForTheReader) {
    auto pair = ConnectedPair();
    std::string config(kMaxFramePayload, '\0');
    // The repeating alphabet exposes lost or shifted bytes, which a payload of equal bytes would
    // hide.
    for (std::size_t i = 0; i < config.size(); ++i) config[i] = static_cast<char>('a' + i % 26);
    os::ErrorCode error = 0;
    // Writer and reader share this thread, so the pipe must take the whole frame, 4 length bytes
    // plus the largest payload, at once. If the write waited for a reader, the test would hang.
    EXPECT_TRUE(WritePipeFrame(*pair.server, config, &error)) << error;  // nobody reads yet
    std::string received;
    EXPECT_TRUE(ReadPipeFrame(*pair.client, received));
    EXPECT_EQ(received, config);
}

TEST(ControlPipeWin32, FinalFrameOfAHelperThatClosedAtOnceIsStillRead) {
    auto pair = ConnectedPair();
    ASSERT_TRUE(WritePipeFrame(*pair.client, kDisconnectedFrame));
    pair.client.reset();  // the helper exits right after its final frame
    os::ErrorCode error = 0;
    const auto waiting = pair.server->bytesAvailable(error);
    ASSERT_TRUE(waiting) << error;
    // 4 length bytes plus the 12 of "DISCONNECTED". Data written before the close stays readable,
    // and only the read after it reports the broken pipe.
    EXPECT_EQ(*waiting, 16u);
    std::string frame;
    EXPECT_TRUE(ReadPipeFrame(*pair.server, frame));
    EXPECT_EQ(frame, kDisconnectedFrame);
    EXPECT_FALSE(ReadPipeFrame(*pair.server, frame, &error));
    EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_BROKEN_PIPE));
}

TEST(ControlPipeWin32, BreakingWakesABlockedReadAndTheHelperSeesThePipeGone) {
    auto pair = ConnectedPair();
    std::string frame;
    os::ErrorCode error = 0;
    // The reader thread writes frame and error without a lock, so the main thread must not touch
    // either before the join.
    std::thread reader([&] { EXPECT_FALSE(ReadPipeFrame(*pair.server, frame, &error)); });
    std::this_thread::sleep_for(100ms);
    pair.server->breakConnection();
    reader.join();
    EXPECT_EQ(error, os::CancelledError());
    EXPECT_FALSE(pair.server->bytesAvailable(error));
    EXPECT_FALSE(WritePipeFrame(*pair.server, kStopFrame));
    EXPECT_FALSE(ReadPipeFrame(*pair.client, frame));  // the helper's stop listener ends
}

TEST(ControlPipeWin32, CancellingReadsLeavesWritesWorking) {
    auto pair = ConnectedPair();
    std::string frame;
    std::thread listener([&] {
        os::ErrorCode error = 0;
        EXPECT_FALSE(ReadPipeFrame(*pair.client, frame, &error));
        EXPECT_EQ(error, static_cast<os::ErrorCode>(ERROR_OPERATION_ABORTED));
    });
    std::this_thread::sleep_for(100ms);
    // Stops the pending read but leaves the connection up, unlike breakConnection, after which
    // writes fail too.
    pair.client->cancelReads();
    listener.join();
    EXPECT_TRUE(WritePipeFrame(*pair.client, kConnectedFrame));
    os::ErrorCode error = 0;
    // 4 length bytes plus the 9 of "CONNECTED": the cancelled read left nothing extra in the
    // stream. An empty optional would not equal 13 either, so a failed query is caught as well.
    EXPECT_EQ(pair.server->bytesAvailable(error), 13u);
    EXPECT_TRUE(ReadPipeFrame(*pair.server, frame));
    EXPECT_EQ(frame, kConnectedFrame);
}

}  // namespace
}  // namespace quorix::vpn
