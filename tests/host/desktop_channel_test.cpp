// The desktop channel as the application meets it (calls through a real
// messenger whose deliveries the test runs by hand, against a recording
// shell), the per-user start with the session, and which routing news
// counts as a new default route.
#include "host/desktop_channel.h"
#include "host/launch_at_startup.h"
#ifndef _WIN32
#include "host/default_route_watch.h"
#endif

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_codec.h"
#include "toolkit/task_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorix::host {
namespace {

using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::MethodReply;

// Answers from public fields that a test changes between calls, and records what the channel
// passed on so the test can check it afterwards.
class RecordingShell : public DesktopShell {
public:
    bool launchAtStartup() override { return startup; }
    bool setLaunchAtStartup(bool enabled) override {
        // A refusal leaves startup as it was, so the next read still gives the old choice.
        if (refuseChange) return false;
        startup = enabled;
        return true;
    }
    bool showNotification(const std::string& title, const std::string& body) override {
        notifications.emplace_back(title, body);
        // The text is recorded whatever the answer, so a false reply still adds to notifications.
        return inBackground;
    }
    void setKeepInBackground(bool keep) override { keeps.push_back(keep); }

    bool startup = false;
    bool refuseChange = false;
    bool inBackground = true;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<bool> keeps;
};

// The application's end of the messenger, joined to a real DesktopChannel. Declaration order
// matters: _hub is built on _runner, and channel is built with shell, so both must exist first;
// destruction in reverse order ends the channel before the shell and the hub.
class DesktopApplication {
    toolkit::ManualTaskRunner _runner;
    toolkit::MessengerHub _hub{_runner};

public:
    DesktopApplication() : channel(std::make_unique<DesktopChannel>(_hub.hostSide(), shell)) {
        // Registered at construction, before any listen call, so an event missing from events was
        // held back by the channel and not lost for want of a handler.
        _hub.appSide().setMessageHandler(std::string(kDesktopEventsChannel),
                                         [this](const toolkit::Bytes& message, toolkit::BinaryReply) {
                                             const auto decoded = toolkit::StandardCodec::decodeEnvelope(message);
                                             // A failed ASSERT here leaves only this handler; the
                                             // test body goes on with the event missing.
                                             ASSERT_TRUE(decoded.ok());
                                             const auto* value = std::get_if<EncodableValue>(&decoded.value());
                                             ASSERT_NE(value, nullptr);
                                             events.push_back(*value->getIf<std::string>());
                                         });
    }

    MethodReply call(const std::string& method, const EncodableValue& arguments = {}) {
        return send(std::string(kDesktopChannel), method, arguments);
    }
    // The reply is dropped, but send still fails the test if none came.
    void listen() { send(std::string(kDesktopEventsChannel), "listen", {}); }
    // Runs the queue before returning, so a test can read events straight after the call.
    void sendEvent(std::string_view event) {
        channel->sendEvent(event);
        _runner.runUntilIdle();
    }

    RecordingShell shell;
    std::unique_ptr<DesktopChannel> channel;
    std::vector<std::string> events;

private:
    // Makes the asynchronous call look synchronous: the message is queued, the runner is driven
    // until nothing is left, and by then the callback has filled reply. The callback holds a
    // reference to this local, so delivery has to happen before the function returns.
    MethodReply send(const std::string& name, const std::string& method, const EncodableValue& arguments) {
        std::optional<MethodReply> reply;
        _hub.appSide().send(name, toolkit::StandardCodec::encodeMethodCall({method, arguments}),
                            [&reply](const toolkit::Bytes& bytes) {
                                const auto decoded = toolkit::StandardCodec::decodeEnvelope(bytes);
                                // An envelope that cannot be decoded leaves reply empty and is
                                // reported below like a missing answer.
                                if (decoded.ok()) reply = decoded.value();
                            });
        _runner.runUntilIdle();
        EXPECT_TRUE(reply.has_value()) << method;
        // EXPECT does not stop the test, so a null success stands in for the missing reply instead
        // of reading an empty optional.
        return reply.value_or(MethodReply(EncodableValue()));
    }
};

// False for a success or a not-implemented reply as well as for an error with another code; the
// error's message is not compared.
bool isError(const MethodReply& reply, const std::string& code) {
    const auto* error = std::get_if<toolkit::MethodError>(&reply);
    return error != nullptr && error->code == code;
}

TEST(DesktopChannel, StartWithTheSession) {
    DesktopApplication app;
    EXPECT_EQ(app.call("getLaunchAtStartup"), MethodReply(EncodableValue(false)));
    EXPECT_EQ(app.call("setLaunchAtStartup", EncodableMap{{"enabled", true}}), MethodReply(EncodableValue(true)));
    EXPECT_TRUE(app.shell.startup);
    // A refused change answers with the choice as it stands.
    app.shell.refuseChange = true;
    EXPECT_EQ(app.call("setLaunchAtStartup", EncodableMap{{"enabled", false}}), MethodReply(EncodableValue(true)));
    // A string is not taken for a boolean, and the call after it, with no arguments at all, is
    // refused the same way.
    EXPECT_TRUE(isError(app.call("setLaunchAtStartup", EncodableMap{{"enabled", "no"}}), "bad_args"));
    EXPECT_TRUE(isError(app.call("setLaunchAtStartup"), "bad_args"));
}

TEST(DesktopChannel, NotificationsTakeShortTextsOnly) {
    DesktopApplication app;
    // Non-ASCII text has to come through the codec unchanged; the title is compared at the end of
    // the test.
    EXPECT_EQ(app.call("notify", EncodableMap{{"title", "VPN отключился"}, {"body", "Переподключаемся…"}}),
              MethodReply(EncodableValue(true)));
    app.shell.inBackground = false;
    EXPECT_EQ(app.call("notify", EncodableMap{{"title", "t"}, {"body", "b"}}), MethodReply(EncodableValue(false)));
    // In order: no arguments, no body, an empty title, a body and a title each one byte over the
    // limit, and a title that is a number.
    const std::vector<EncodableValue> refused = {
        EncodableValue(),
        EncodableMap{{"title", "t"}},
        EncodableMap{{"title", ""}, {"body", "b"}},
        EncodableMap{{"title", "t"}, {"body", std::string(kMaxNotificationBody + 1, 'x')}},
        EncodableMap{{"title", std::string(kMaxNotificationTitle + 1, 'x')}, {"body", "b"}},
        EncodableMap{{"title", int64_t{1}}, {"body", "b"}},
    };
    for (std::size_t index = 0; index < refused.size(); ++index) {
        EXPECT_TRUE(isError(app.call("notify", refused[index]), "bad_args")) << "case " << index;
    }
    // Only the two accepted calls may have reached the shell. ASSERT, because the next line reads
    // the first element.
    ASSERT_EQ(app.shell.notifications.size(), 2u);
    EXPECT_EQ(app.shell.notifications[0].first, "VPN отключился");
}

TEST(DesktopChannel, KeepInBackgroundAndEvents) {
    DesktopApplication app;
    // The reply is an empty value, unlike setLaunchAtStartup, which answers with the resulting
    // choice.
    EXPECT_EQ(app.call("setKeepInBackground", EncodableMap{{"enabled", true}}), MethodReply(EncodableValue()));
    EXPECT_EQ(app.call("setKeepInBackground", EncodableMap{{"enabled", false}}), MethodReply(EncodableValue()));
    EXPECT_EQ(app.shell.keeps, (std::vector<bool>{true, false}));
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(app.call("somethingElse")));

    // Events go only to a listener: news of a wake-up is no news later.
    app.sendEvent(kResumedEvent);
    app.listen();
    app.sendEvent(kNetworkChangedEvent);
    app.sendEvent(kTrayDisconnectEvent);
    // The resumed event sent before listen is absent: it was dropped, not kept for the later
    // listener.
    EXPECT_EQ(app.events, (std::vector<std::string>{"networkChanged", "trayDisconnect"}));
}

#ifndef _WIN32

// A home of the test's own for the autostart folder.
class AutostartHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quorix-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Only the home itself is created. The config and autostart folders are still missing, so
        // enabling has to make them.
        _home = pattern;
        ::setenv("XDG_CONFIG_HOME", (_home / "config").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(_home);
    }
    std::filesystem::path _home;
};

// A file that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(AutostartHome, EntryComesAndGoes) {
    const std::filesystem::path entry = _home / "config" / "autostart" / "app.quorix.vizidu.desktop";
    EXPECT_EQ(LaunchAtStartup::entryPath(), entry);
    // The space in the path makes the quotes in the Exec line matter.
    LaunchAtStartup startup("/opt/Quorix App/QuorixVezuziVizidu");
    EXPECT_FALSE(startup.isEnabled());
    ASSERT_TRUE(startup.setEnabled(true));
    EXPECT_TRUE(startup.isEnabled());
    const std::string text = readFile(entry);
    // The newline on both sides makes this match a whole line, with nothing before Exec or after
    // the flag.
    EXPECT_NE(text.find("\nExec=\"/opt/Quorix App/QuorixVezuziVizidu\" --minimized\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // Nothing left beside it from the write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

    // Switched off in the desktop's own settings: not on.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(startup.isEnabled());
    // Enabling again has to rewrite the entry: if an existing file were taken as good enough, the
    // appended Hidden line would keep it off.
    ASSERT_TRUE(startup.setEnabled(true));
    EXPECT_TRUE(startup.isEnabled());

    ASSERT_TRUE(startup.setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(startup.setEnabled(false));  // already gone
}

TEST_F(AutostartHome, LinkInTheEntrysPlaceIsReplacedNotFollowed) {
    const std::filesystem::path entry = LaunchAtStartup::entryPath();
    std::filesystem::create_directories(entry.parent_path());
    const std::filesystem::path victim = _home / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, entry);
    LaunchAtStartup startup("/usr/bin/quorix");
    EXPECT_FALSE(startup.isEnabled());  // a link is not our entry
    ASSERT_TRUE(startup.setEnabled(true));
    // Writing through the link would have replaced this text.
    EXPECT_EQ(readFile(victim), "keep");
    // symlink_status looks at the entry itself. A plain is_regular_file(entry) would follow a link
    // left in place to the victim and pass wrongly.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));
    ASSERT_TRUE(startup.setEnabled(false));
    // Disabling removes the entry, and the file the link once pointed to is still untouched.
    EXPECT_EQ(readFile(victim), "keep");
}

TEST(LaunchAtStartupEntry, ExecLineQuotesThePath) {
    struct Case {
        const char* path;
        const char* exec;  // nullptr: refused
    };
    // The raw strings show the text as it stands in the file, after two layers of escaping.
    // Quoting puts a backslash before a quote, backtick, dollar or backslash, then the desktop
    // entry's string rules double each backslash: $ becomes \$ and then \\$, and a single
    // backslash becomes two and then four. A percent sign is doubled because it would otherwise
    // start a field code.
    const Case cases[] = {
        {"/usr/bin/quorix", R"(Exec="/usr/bin/quorix" --minimized)"},
        {"/home/a b/q", R"(Exec="/home/a b/q" --minimized)"},
        {"/tmp/$HOME/q", R"(Exec="/tmp/\\$HOME/q" --minimized)"},
        {"/tmp/a\"b/q", R"(Exec="/tmp/a\\"b/q" --minimized)"},
        {"/tmp/a`id`/q", R"(Exec="/tmp/a\\`id\\`/q" --minimized)"},
        {"/tmp/a\\b/q", R"(Exec="/tmp/a\\\\b/q" --minimized)"},
        {"/tmp/100%u/q", R"(Exec="/tmp/100%%u/q" --minimized)"},
        {"/tmp/a\nExec=/bin/evil", nullptr},
        {"/tmp/a\tb", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto text = LaunchAtStartup::entryText(c.path);
        if (c.exec == nullptr) {
            // Control characters are refused outright; a newline in the path could otherwise add a
            // second Exec line to the entry.
            EXPECT_FALSE(text.has_value());
            continue;
        }
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
    }
}

// One RTM_NEWROUTE or RTM_DELROUTE message.
std::vector<char> routeMessage(unsigned short type, unsigned char prefixLength, unsigned table,
                               unsigned char routeType = RTN_UNICAST) {
    // Room for a 16-byte netlink header, a 12-byte rtmsg and one 8-byte attribute, 36 bytes in
    // all. The zero fill covers the fields not set below.
    std::vector<char> buffer(NLMSG_SPACE(sizeof(rtmsg)) + RTA_SPACE(sizeof(unsigned)), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    header->nlmsg_len = static_cast<unsigned>(buffer.size());
    header->nlmsg_type = type;
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
    route->rtm_family = AF_INET;
    route->rtm_dst_len = prefixLength;
    // rtm_table is a single byte. Table 2022 does not fit and would be cut to 230, so the field
    // says unspecified and the full number travels in the RTA_TABLE attribute.
    route->rtm_table = static_cast<unsigned char>(table < 256 ? table : unsigned{RT_TABLE_UNSPEC});
    route->rtm_type = routeType;
    auto* attribute = RTM_RTA(route);
    attribute->rta_type = RTA_TABLE;
    // The length counts the attribute's own 4-byte header as well as the 4-byte table number.
    attribute->rta_len = RTA_LENGTH(sizeof(unsigned));
    std::memcpy(RTA_DATA(attribute), &table, sizeof(unsigned));
    return buffer;
}

TEST(DefaultRouteWatch, OnlyDefaultRoutesOfTheMainTableCount) {
    struct Case {
        const char* what;
        std::vector<char> message;
        bool counts;
    };
    // Each row that does not count differs from the first in one field only, so a failure points
    // at the check for that field. The link change keeps a route's body, so the message type alone
    // must rule it out.
    const Case cases[] = {
        {"default route added", routeMessage(RTM_NEWROUTE, 0, RT_TABLE_MAIN), true},
        {"default route removed", routeMessage(RTM_DELROUTE, 0, RT_TABLE_MAIN), true},
        {"a subnet's route", routeMessage(RTM_NEWROUTE, 24, RT_TABLE_MAIN), false},
        {"the tunnel's own table", routeMessage(RTM_NEWROUTE, 0, 2022), false},
        {"the local table", routeMessage(RTM_NEWROUTE, 0, RT_TABLE_LOCAL), false},
        {"a blackhole", routeMessage(RTM_NEWROUTE, 0, RT_TABLE_MAIN, RTN_BLACKHOLE), false},
        {"a link change", routeMessage(RTM_NEWLINK, 0, RT_TABLE_MAIN), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DefaultRouteWatch::touchesDefaultRoute(c.message.data(), c.message.size()), c.counts);
    }
    // Several in one read, and a cut message that claims more than it has.
    std::vector<char> both = routeMessage(RTM_NEWROUTE, 24, RT_TABLE_MAIN);
    const auto second = routeMessage(RTM_DELROUTE, 0, RT_TABLE_MAIN);
    // The first message is 36 bytes, a multiple of netlink's 4-byte alignment, so the second can
    // follow without padding. The first does not count, so the answer is true only if the walk
    // goes on to the second.
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(DefaultRouteWatch::touchesDefaultRoute(both.data(), both.size()));
    // The 18 bytes passed hold the whole 16-byte header, whose length field still says 36; the
    // message must be dropped before its route is read.
    EXPECT_FALSE(DefaultRouteWatch::touchesDefaultRoute(second.data(), second.size() / 2));
}

// The kernel's own news, in a network namespace of the test's own (the
// machine's routes stay as they are): a subnet's route is no news, a
// default route coming and going is.
TEST(DefaultRouteWatch, HearsTheKernelInANamespaceOfItsOwn) {
    // The new namespace belongs to the child alone and goes away with it. The child leaves through
    // _exit, so it does not run the test framework's own ending a second time, and its exit code
    // carries the result.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 2: no namespace could be made (the test needs root); 3: wrong news.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
        // Made after unshare, because a netlink socket belongs to the namespace it was opened in;
        // made earlier, it would hear the machine's routes.
        DefaultRouteWatch watch;
        // Loopback starts out down in a new namespace, and the routes below need a device that is
        // up.
        if (watch.fd() < 0 || std::system("ip link set lo up") != 0) ::_exit(2);
        // Runs one command in the child's namespace, gives the kernel up to two seconds to report,
        // then returns what the watch made of it. The result of poll is not needed: readChanges
        // gives the verdict even after a timeout.
        const auto newsAfter = [&watch](const char* command) {
            if (std::system(command) != 0) ::_exit(2);
            pollfd ready{watch.fd(), POLLIN, 0};
            ::poll(&ready, 1, 2000);
            return watch.readChanges();
        };
        if (newsAfter("ip route add 10.9.0.0/16 dev lo")) ::_exit(3);
        if (!newsAfter("ip route add default dev lo")) ::_exit(3);
        // Removes the default route added by the step before, so these steps cannot be reordered.
        if (!newsAfter("ip route del default dev lo")) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so that case fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        // A full test run (scripts/test, as root) has them: there it fails.
        if (std::getenv("QUORIX_TESTS_STRICT") != nullptr) FAIL() << "no network namespace of its own";
        GTEST_SKIP() << "no network namespace of its own (needs root)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the watch got the routes wrong";
}

#else

TEST(LaunchAtStartup, RunKeyValueComesAndGoes) {
    LaunchAtStartup startup(L"C:\\Program Files\\Quorix\\QuorixVezuziVizidu.exe");
    // Clears a value left by an earlier run, and must succeed even when there is none, so that the
    // check after it starts from a known state.
    ASSERT_TRUE(startup.setEnabled(false));
    EXPECT_FALSE(startup.isEnabled());
    ASSERT_TRUE(startup.setEnabled(true));
    EXPECT_TRUE(startup.isEnabled());
    // The quotes keep the spaces in the path from splitting the program's name.
    EXPECT_EQ(LaunchAtStartup::commandLine(L"C:\\Program Files\\Quorix\\QuorixVezuziVizidu.exe"),
              L"\"C:\\Program Files\\Quorix\\QuorixVezuziVizidu.exe\" --minimized");
    // Also leaves the account running the test without a start entry.
    ASSERT_TRUE(startup.setEnabled(false));
    EXPECT_FALSE(startup.isEnabled());
}

#endif

}  // namespace
}  // namespace quorix::host
