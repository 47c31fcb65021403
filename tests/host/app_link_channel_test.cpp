// The verified-link channels as the application sees them: calls and events
// travel through a real messenger whose deliveries the test runs by hand.
#include "host/app_link_channel.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_codec.h"
#include "toolkit/task_runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorix::host {
namespace {

using toolkit::EncodableValue;
using toolkit::MethodReply;

// Joins an AppLinkChannel on the host side of a messenger hub to a recording application on the
// other side. Messages cross only when the manual runner is pumped, so deliver() and send() both
// run it until idle before they return, and a test can check results straight after either.
class LinkApplication {
    // Declaration order matters: the hub is built on the runner and the channel on the hub, so
    // both must exist before the channel and outlive it.
    toolkit::ManualTaskRunner _runner;
    toolkit::MessengerHub _hub{_runner};

public:
    explicit LinkApplication(std::string initialLink = {})
        : channel(std::make_unique<AppLinkChannel>(_hub.hostSide(), std::move(initialLink))) {
        // Installed at construction, before any listen call, so a link pushed without a listener
        // would still land in `events` and fail the tests that expect it empty. The lambda keeps
        // `this`, so the object must stay where it was built.
        _hub.appSide().setMessageHandler(std::string(kAppLinkEventsChannel),
                                         [this](const toolkit::Bytes& message, toolkit::BinaryReply) {
                                             const auto decoded = toolkit::StandardCodec::decodeEnvelope(message);
                                             ASSERT_TRUE(decoded.ok());
                                             // Null when the envelope holds an error or a
                                             // not-implemented reply instead of a success value.
                                             const auto* value = std::get_if<EncodableValue>(&decoded.value());
                                             ASSERT_NE(value, nullptr) << "the link stream never carries errors";
                                             ASSERT_TRUE(value->holds<std::string>());
                                             events.push_back(*value->getIf<std::string>());
                                         });
    }

    MethodReply call(const std::string& method, const EncodableValue& arguments = {}) {
        return send(std::string(kAppLinksChannel), method, arguments);
    }
    MethodReply getInitialLink() { return call("getInitialLink"); }
    // A successful listen or cancel answers with a null value. A failed ASSERT here leaves only
    // this helper, and the calling test runs on.
    void listen() { ASSERT_EQ(send(std::string(kAppLinkEventsChannel), "listen", {}), MethodReply(EncodableValue())); }
    void cancel() { ASSERT_EQ(send(std::string(kAppLinkEventsChannel), "cancel", {}), MethodReply(EncodableValue())); }
    void deliver(const std::string& link) {
        channel->deliverLink(link);
        _runner.runUntilIdle();
    }

    std::unique_ptr<AppLinkChannel> channel;
    std::vector<std::string> events;

private:
    // Encodes the call, pumps the runner and hands back the decoded reply. The callback writes to
    // a local by reference, so the runner must be pumped before this returns.
    MethodReply send(const std::string& name, const std::string& method, const EncodableValue& arguments) {
        std::optional<MethodReply> reply;
        _hub.appSide().send(name, toolkit::StandardCodec::encodeMethodCall({method, arguments}),
                            [&reply](const toolkit::Bytes& bytes) {
                                const auto decoded = toolkit::StandardCodec::decodeEnvelope(bytes);
                                // An envelope that cannot be decoded leaves `reply` empty, so it
                                // is reported below as no reply.
                                if (decoded.ok()) reply = decoded.value();
                            });
        _runner.runUntilIdle();
        EXPECT_TRUE(reply.has_value()) << method << " got no reply";
        // The fallback equals a genuine not-implemented answer; only the failed expectation above
        // tells the two apart.
        return reply.value_or(toolkit::NotImplemented{});
    }
};

MethodReply Text(const std::string& text) { return EncodableValue(text); }
// A success carrying null, meaning the method ran and had no link to give; kNotImplemented means
// that nothing handled the call.
const MethodReply kNull = EncodableValue();
const MethodReply kNotImplemented = toolkit::NotImplemented{};

TEST(AppLinkChannelTest, TheStartLinkIsHandedOutOnceThenNull) {
    struct Case {
        std::string initialLink;
        MethodReply first;
    };
    const Case cases[] = {
        {"quorix://verified?status=email_verified&code=abcdefgh", Text("quorix://verified?status=email_verified&code=abcdefgh")},
        {"quorix://verified", Text("quorix://verified")},
        {"", kNull},
        // Text that is not UTF-8 cannot cross the channel; it is no link.
        {"quorix://verified?code=\xff\xfe", kNull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initialLink);
        LinkApplication application(c.initialLink);
        EXPECT_EQ(application.getInitialLink(), c.first);
        // The first call empties the pending slot, so a repeated question cannot open the same
        // link twice.
        EXPECT_EQ(application.getInitialLink(), kNull);
        EXPECT_EQ(application.channel->pendingLink(), "");
    }
}

TEST(AppLinkChannelTest, OtherMethodsAreNotImplementedAndTakeNothing) {
    LinkApplication application("quorix://verified");
    // Names must match exactly: a change of case or a trailing space is enough to miss. "listen"
    // is answered on the events channel but not on this one.
    for (const std::string method : {"getinitiallink", "getInitialLink ", "getLatestLink", "listen", ""}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(application.call(method, EncodableValue("quorix://verified")), kNotImplemented);
    }
    EXPECT_EQ(application.getInitialLink(), Text("quorix://verified"));
}

TEST(AppLinkChannelTest, ListeningPushesNothingTheStartLinkWaitsForTheCall) {
    LinkApplication application("quorix://verified?status=email_verified");
    application.listen();
    EXPECT_TRUE(application.channel->hasListener());
    EXPECT_TRUE(application.events.empty());
    EXPECT_EQ(application.getInitialLink(), Text("quorix://verified?status=email_verified"));
    EXPECT_TRUE(application.events.empty());
}

TEST(AppLinkChannelTest, ALinkHandedOverWhileListeningArrivesAsAnEventOnly) {
    LinkApplication application("quorix://verified?code=first-link");
    application.listen();
    application.deliver("quorix://verified?code=handed-over");
    EXPECT_EQ(application.events, std::vector<std::string>{"quorix://verified?code=handed-over"});
    // The waiting start link is left as it was, and the event is not offered again.
    EXPECT_EQ(application.getInitialLink(), Text("quorix://verified?code=first-link"));
    EXPECT_EQ(application.getInitialLink(), kNull);
}

// There is one pending slot, not a queue: start-link is replaced by second, then second by third,
// so a start link not yet asked for is lost. Listening afterwards does not flush the slot into the
// stream.
TEST(AppLinkChannelTest, LinksHandedOverWithoutAListenerKeepOnlyTheNewest) {
    LinkApplication application("quorix://verified?code=start-link");
    application.deliver("quorix://verified?code=second");
    application.deliver("quorix://verified?code=third");
    EXPECT_EQ(application.channel->pendingLink(), "quorix://verified?code=third");
    application.listen();
    EXPECT_TRUE(application.events.empty());
    EXPECT_EQ(application.getInitialLink(), Text("quorix://verified?code=third"));
    EXPECT_EQ(application.getInitialLink(), kNull);
}

TEST(AppLinkChannelTest, AfterCancelLinksWaitAgainAndANewListenerGetsLaterOnes) {
    LinkApplication application;
    application.listen();
    application.cancel();
    EXPECT_FALSE(application.channel->hasListener());
    application.deliver("quorix://verified?code=while-away");
    EXPECT_TRUE(application.events.empty());

    application.listen();
    // This goes out as an event and leaves the slot alone, so while-away can still be fetched
    // below.
    application.deliver("quorix://verified?code=back-again");
    EXPECT_EQ(application.events, std::vector<std::string>{"quorix://verified?code=back-again"});
    EXPECT_EQ(application.getInitialLink(), Text("quorix://verified?code=while-away"));
}

TEST(AppLinkChannelTest, EmptyOrMalformedTextIsNoLink) {
    // Delivery takes a different route with and without a listener, and bad text must be dropped
    // on both without replacing the waiting start link.
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        LinkApplication application("quorix://verified");
        if (listening) application.listen();
        application.deliver("");
        // The length covers the whole literal: 23 characters up to and including "code=", then the
        // two malformed bytes.
        application.deliver(std::string("quorix://verified?code=\xc0\xaf", 25));
        EXPECT_TRUE(application.events.empty());
        EXPECT_EQ(application.channel->pendingLink(), "quorix://verified");
    }
}

// Destroying the channel must leave no handler that would touch it. The call still has to be
// answered, because send() fails the test when no reply arrives.
TEST(AppLinkChannelTest, GoneChannelsAnswerNothingImplemented) {
    LinkApplication application("quorix://verified");
    application.channel.reset();
    EXPECT_EQ(application.getInitialLink(), kNotImplemented);
}

TEST(AppLinkChannelTest, Utf8Check) {
    struct Case {
        std::string text;
        bool utf8;
    };
    // The rejected sequences sit at the edges of the encoding. C0 AF carries only the value 0x2F,
    // which fits in one byte; ED A0 80 works out to U+D800, the first surrogate; F4 90 80 80 gives
    // 0x110000, one past the last code point. In D0 41 the second byte lies outside the
    // continuation range 80 to BF.
    const Case cases[] = {
        {"", true},
        {"quorix://verified?code=abc", true},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", true},  // Cyrillic
        {"\xf0\x9f\x94\x91", true},                                  // U+1F511
        {"\xf4\x8f\xbf\xbf", true},                                  // U+10FFFF
        {"\xff", false},
        {"\x80", false},
        {"\xd0", false},                  // cut short
        {"\xe2\x82", false},              // cut short
        {"\xc0\xaf", false},              // overlong "/"
        {"\xe0\x80\xaf", false},          // overlong "/"
        {"\xed\xa0\x80", false},          // UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},      // past U+10FFFF
        {"\xd0\x41", false},              // continuation missing
    };
    for (const auto& c : cases) {
        // PrintToString escapes bytes that are not printable, so a failure shows which sequence
        // was at fault.
        EXPECT_EQ(IsUtf8(c.text), c.utf8) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace quorix::host
