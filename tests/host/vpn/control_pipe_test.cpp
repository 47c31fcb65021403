/*
 * Runs the control pipe over real POSIX sockets, with child processes and threads where a test
 * needs a second party. A server is created under a generated name, a client opens that name while
 * stating which process it expects to serve it, and the server waits for its client. Both ends
 * usually live in the test process, so its own process id is the expected one. The tests cover who
 * may connect from either side, which names and folders are accepted, and how blocked waits and
 * reads end. Failures are told apart by the error code each call fills in.
 */
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/os/posix/unique_fd.h"
#include "host/vpn/session_manager.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;

// Owns both ends of one connection. The client is declared last and so is destroyed first.
struct PipePair {
    std::string name;
    std::unique_ptr<os::ControlPipe> server;
    std::unique_ptr<os::ControlPipe> client;
};

// Returns a value, so it can't use `ASSERT_TRUE`; a failure is recorded and the caller continues
// with an empty name.
std::string NewPipeName() {
    os::ErrorCode error = 0;
    auto name = MakePipeName(error);
    EXPECT_TRUE(name) << error;
    return name.value_or("");
}

// The server has to exist before the client opens the name. No helper process is passed to the
// wait, so only the time limit bounds it.
PipePair ConnectedPair() {
    PipePair pair;
    pair.name = NewPipeName();
    os::ErrorCode error = 0;
    pair.server = os::ControlPipe::CreateServer(pair.name, error);
    EXPECT_TRUE(pair.server) << error;
    pair.client = os::ControlPipe::Open(pair.name, os::CurrentProcessId(), error);
    EXPECT_TRUE(pair.client) << error;
    EXPECT_TRUE(pair.server->waitForClient(nullptr, 1s, error)) << error;  // connected before the wait: counts
    return pair;
}

// Result of a connect attempt made by a forked child under another uid.
int ConnectAsUser(const std::string& path, uid_t uid) {
    // The child leaves only through `_exit`, so it never returns into the test framework or runs
    // the parent's destructors and exit handlers. Its exit status carries the result.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are dropped before the uid, because a process that has given up root may no
        // longer change them. Status 100 marks a failed switch, so it can't pass for a refused
        // connection.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Status 0 means connected, 13 means access was denied and 101 means any other error.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::_exit(0);
        ::_exit(errno == EACCES ? 13 : 101);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which matches none of the codes
    // above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ControlPipe, IsOwnerOnlyAndAnotherUserCannotConnect) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server) << error;

    struct stat socketInfo {};
    struct stat folderInfo {};
    ASSERT_EQ(::stat(name.c_str(), &socketInfo), 0);
    ASSERT_EQ(::stat(std::filesystem::path(name).parent_path().c_str(), &folderInfo), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // on the socket, full access for the owner on the folder.
    EXPECT_EQ(socketInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    EXPECT_EQ(socketInfo.st_uid, ::geteuid());

    // Placed after the permission checks, so those run for every user and only the second-user
    // attempt is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "switching to a second user needs root; run as root to cover it";
    constexpr uid_t kOtherUser = 65534;  // an unprivileged uid with no access to our folder
    EXPECT_EQ(ConnectAsUser(name, kOtherUser), 13) << "expected access denied";
}

TEST(ControlPipe, ServerTurnsAwayAClientThatIsNotTheHelper) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    // The "helper" is a process that never connects; this process connects
    // instead and must not be taken for it.
    os::ChildProcessSetup setup;
    setup.program = "/bin/sleep";
    // The process outlives the 300 ms wait below, so the refusal can't be explained by the helper
    // having exited.
    setup.arguments = {"5"};
    auto helper = os::StartChildProcess(setup, error);
    ASSERT_TRUE(helper) << error;
    auto impostor = os::ControlPipe::Open(name, os::CurrentProcessId(), error);
    ASSERT_TRUE(impostor) << error;
    // The impostor is already connected at this point, yet the wait must not succeed with it.
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, helper.get(), 300ms, error));
    EXPECT_EQ(error, os::CancelledError());
    // Turned away means cut off: the impostor's end sees the connection closed
    // and nothing the server would have sent.
    char byte = 0;
    // Zero bytes with a broken pipe error is how a closed connection reads; a connection left open
    // would not give this result.
    EXPECT_EQ(impostor->readSome(std::span(&byte, 1), error), 0u);
    EXPECT_EQ(error, os::BrokenPipeError());
    // Ends the sleeping process now instead of leaving it for the rest of its five seconds.
    helper->terminate(1);
}

TEST(ControlPipe, OnlyNamesOfTheFormTheUiMakesAreExpected) {
    const auto made = NewPipeName();
    const auto folder = std::filesystem::path(made).parent_path().string();
    const std::string digits(32, 'a');
    const uid_t me = ::geteuid();
    struct Case {
        std::string name;
        uid_t user;
        bool expected;
    };
    // A valid name is a private folder of the given user followed by `quorix-vpn-` and exactly 32
    // lowercase hex digits: 31 or 33 digits, capitals and a `g` all fail. The forms with `/../`
    // and `//` lead to the same folder and are still refused, so the spelling of the path counts,
    // not just where it leads.
    const Case cases[] = {
        {made, me, true},
        {made, me + 1, false},  // the folder is not that user's
        {folder + "/quorix-vpn-" + digits, me, true},
        {folder + "/quorix-vpn-" + std::string(31, 'a'), me, false},
        {folder + "/quorix-vpn-" + std::string(33, 'a'), me, false},
        {folder + "/quorix-vpn-" + std::string(32, 'A'), me, false},
        {folder + "/quorix-vpn-" + std::string(31, 'a') + "g", me, false},
        {folder + "/other-" + digits, me, false},
        {folder + "/../" + std::filesystem::path(folder).filename().string() + "/quorix-vpn-" + digits, me, false},
        {folder + "//quorix-vpn-" + digits, me, false},
        {"quorix-vpn-" + digits, me, false},
        {"/run/quorix-vpn-" + digits, me, false},  // not a private folder of the user
        {"/var/run/docker.sock", me, false},
        {"", me, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::IsExpectedControlPipeName(c.name, static_cast<std::uint32_t>(c.user)), c.expected) << c.name;
    }
}

TEST(ControlPipe, HelperDoesNotFollowALinkAtThePipeName) {
    const auto name = NewPipeName();
    // The target is a working server in the expected process, so the link is the only thing left
    // to refuse.
    const auto target = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(target, error);
    ASSERT_TRUE(server);
    // A link to some other socket, placed under a name of the right form.
    std::filesystem::create_symlink(target, name);
    EXPECT_FALSE(os::ControlPipe::Open(name, os::CurrentProcessId(), error));
    EXPECT_EQ(error, static_cast<os::ErrorCode>(EACCES));
    // The link lies in the folder of the generated names, not in a temporary folder, so the test
    // removes it itself.
    std::filesystem::remove(name);
}

TEST(ControlPipe, PrivateFolderIsRefusedUnlessItIsOursAlone) {
    test::TempDir dir;
    const auto made = dir.path() / "new";
    os::ErrorCode error = 0;
    EXPECT_TRUE(os::posix::EnsurePrivateDirectory(made, error)) << error;
    EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(os::posix::EnsurePrivateDirectory(made, error)) << "an existing private folder is reused";

    // Prepared in advance by someone, in a shared place: left as it is.
    const auto open = dir.path() / "open";
    std::filesystem::create_directory(open);
    // Gives mode 0707. The check further down sees the access for others still there, so refusing
    // a folder doesn't change its permissions.
    std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::others_all);
    EXPECT_FALSE(os::posix::EnsurePrivateDirectory(open, error));
    EXPECT_EQ(std::filesystem::status(open).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::others_all);
    const auto link = dir.path() / "link";
    // The link leads to the folder accepted above, so it is refused for being a link and not for
    // what it points to.
    std::filesystem::create_directory_symlink(made, link);
    EXPECT_FALSE(os::posix::EnsurePrivateDirectory(link, error));

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    const auto foreign = dir.path() / "foreign";
    std::filesystem::create_directory(foreign);
    // Set before the owner changes, so the mode is right and ownership is the only reason to
    // refuse.
    std::filesystem::permissions(foreign, std::filesystem::perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(os::posix::EnsurePrivateDirectory(foreign, error));
}

TEST(ControlPipe, HelperRefusesAServerThatIsNotTheUiProcess) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    // The server runs in this process, so an expected id one higher can't match. The client end
    // checks who serves the name before it returns a pipe.
    EXPECT_FALSE(os::ControlPipe::Open(name, os::CurrentProcessId() + 1, error));
    EXPECT_EQ(error, static_cast<os::ErrorCode>(EACCES));
}

TEST(ControlPipe, ConnectWaitEndsEarlyWhenTheHelperExits) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    os::ChildProcessSetup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"-c", "exit 11"};
    auto helper = os::StartChildProcess(setup, error);
    ASSERT_TRUE(helper) << error;
    const auto started = std::chrono::steady_clock::now();
    // The limit is 20 seconds and the bound below is 10, so passing shows that the helper's exit
    // ended the wait and not the timeout.
    EXPECT_FALSE(ConnectPipeWithTimeout(*server, helper.get(), 20s, error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(error, os::CancelledError());
    // The exit code can still be read after the wait has noticed the exit.
    EXPECT_EQ(helper->exitCode(), 11u);
}

TEST(ControlPipe, BreakingTheConnectionWakesBlockedCallsAndTheOtherEndSeesItClosed) {
    auto pair = ConnectedPair();
    std::string frame;
    os::ErrorCode error = 0;
    std::thread reader([&] { EXPECT_FALSE(ReadPipeFrame(*pair.server, frame, &error)); });
    // Gives the reader time to block, so the break meets a read in progress.
    std::this_thread::sleep_for(50ms);
    pair.server->breakConnection();
    // The reader thread writes `error`, so it must have finished before this thread looks at it.
    reader.join();
    EXPECT_EQ(error, os::CancelledError());
    // After the break, asking for waiting bytes gives no value at all, which differs from a count
    // of zero on an open connection.
    EXPECT_FALSE(pair.server->bytesAvailable(error));
    EXPECT_FALSE(ReadPipeFrame(*pair.client, frame));  // the helper's listener sees the pipe gone
}

TEST(ControlPipe, BreakingBeforeAClientCameEndsTheWait) {
    const auto name = NewPipeName();
    os::ErrorCode error = 0;
    auto server = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(server);
    std::thread breaker([&] {
        std::this_thread::sleep_for(50ms);
        server->breakConnection();
    });
    // No client ever comes and the limit is 20 seconds, so the break from the other thread is what
    // ends this wait.
    EXPECT_FALSE(server->waitForClient(nullptr, 20s, error));
    breaker.join();
    // A broken server takes no later client: its name can't be opened any more.
    EXPECT_FALSE(os::ControlPipe::Open(name, os::CurrentProcessId(), error));
}

TEST(ControlPipe, CancellingReadsLeavesWritesWorking) {
    auto pair = ConnectedPair();
    std::string frame;
    std::thread listener([&] {
        // The listener keeps its own error variable but shares `frame`, which is used again below
        // only after the join.
        os::ErrorCode error = 0;
        EXPECT_FALSE(ReadPipeFrame(*pair.client, frame, &error));
        EXPECT_EQ(error, os::CancelledError());
    });
    std::this_thread::sleep_for(50ms);
    pair.client->cancelReads();
    listener.join();
    // Written from the same end whose reads were cancelled, and read by the other end, so
    // cancelling affects neither the write direction nor the connection.
    EXPECT_TRUE(WritePipeFrame(*pair.client, kDisconnectedFrame));
    EXPECT_TRUE(ReadPipeFrame(*pair.server, frame));
    EXPECT_EQ(frame, kDisconnectedFrame);
}

TEST(ControlPipe, ReportsWaitingBytes) {
    auto pair = ConnectedPair();
    os::ErrorCode error = 0;
    EXPECT_EQ(pair.server->bytesAvailable(error), 0u);
    ASSERT_TRUE(WritePipeFrame(*pair.client, kConnectedFrame));
    // The bytes may become visible a little after the write returns, so this polls for up to 100
    // rounds of 5 ms, about half a second. Asking consumes nothing: the final check sees the same
    // 13 bytes.
    for (int i = 0; i < 100 && pair.server->bytesAvailable(error) != 13u; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pair.server->bytesAvailable(error), 13u);
}

}  // namespace
}  // namespace quorix::vpn
