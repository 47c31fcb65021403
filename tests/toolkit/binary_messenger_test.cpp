/*
 * Checks message delivery between the two sides of a hub, and the method and event channels built
 * on it, at the level of encoded bytes. A manually driven runner holds each delivery until
 * runUntilIdle(), so a test can look at the state before, between and after deliveries. Calls from
 * the application go through callFromApp, which decodes the reply into a slot, while events pushed
 * by the native side are gathered in the fixture. The event channel tests extend that fixture with
 * a stream handler that keeps the newest sink.
 */
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace quorix::toolkit;

namespace {

class MessengerTest : public ::testing::Test {
protected:
    // Sends a call from the application side; the reply lands in the
    // returned slot once the runner has run.
    std::shared_ptr<std::optional<MethodReply>> callFromApp(const std::string& channel, const std::string& method,
                                                            EncodableValue arguments = {}) {
        // Shared with the reply callback, which runs after this function has returned, or not at
        // all. An empty optional means no reply yet, so `**slot` may be read only once one has
        // arrived.
        auto slot = std::make_shared<std::optional<MethodReply>>();
        hub.appSide().send(channel, StandardCodec::encodeMethodCall({method, std::move(arguments)}),
                           [slot](const Bytes& bytes) {
                               auto decoded = StandardCodec::decodeEnvelope(bytes);
                               // A failed ASSERT leaves just this callback; the slot then stays
                               // empty.
                               ASSERT_TRUE(decoded.ok()) << decoded.error();
                               *slot = decoded.value();
                           });
        return slot;
    }

    // Collects what the native side pushes on an event channel.
    void collectEvents(const std::string& channel) {
        hub.appSide().setMessageHandler(channel, [this](const Bytes& bytes, BinaryReply) {
            // An empty message marks the end of the stream and is no envelope, so it has to be
            // sorted out before decoding.
            if (bytes.empty()) {
                ended = true;
                return;
            }
            auto decoded = StandardCodec::decodeEnvelope(bytes);
            ASSERT_TRUE(decoded.ok());
            events.push_back(decoded.value());
        });
    }

    ManualTaskRunner runner;
    // Refers to the runner, so it is declared after it and destroyed before it.
    MessengerHub hub{runner};
    // Values and errors share one list, which lets a test compare their order as well as their
    // content.
    std::vector<MethodReply> events;
    bool ended = false;
};

TEST_F(MessengerTest, MethodCallRepliesReachTheCaller) {
    MethodChannel channel(hub.hostSide(), "quorix/test");
    channel.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "getState") {
            result->success("disconnected");
        } else if (call.method == "connect") {
            result->error("invalid_config", "VPN configuration is missing.");
        } else {
            result->notImplemented();
        }
    });

    auto state = callFromApp("quorix/test", "getState");
    auto refused = callFromApp("quorix/test", "connect", EncodableValue(5));
    auto unknown = callFromApp("quorix/test", "selectOutbound");
    // All three calls are queued by now; one run delivers them and the replies they cause.
    runner.runUntilIdle();

    EXPECT_EQ(**state, MethodReply(EncodableValue("disconnected")));
    EXPECT_EQ(**refused, MethodReply(MethodError{"invalid_config", "VPN configuration is missing.", {}}));
    EXPECT_EQ(**unknown, MethodReply(NotImplemented{}));
}

TEST_F(MessengerTest, UnknownChannelAnswersNotImplemented) {
    auto reply = callFromApp("quorix/nobody", "getState");
    runner.runUntilIdle();
    ASSERT_TRUE(reply->has_value());
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(**reply));
}

TEST_F(MessengerTest, ASecondReplyIsIgnored) {
    MethodChannel channel(hub.hostSide(), "quorix/test");
    channel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        result->success("first");
        result->success("second");
        result->error("late", "ignored");
    });
    // Counts the callback's runs directly. The slot of callFromApp would be overwritten by a
    // second reply and could not show how many came.
    int replies = 0;
    hub.appSide().send("quorix/test", StandardCodec::encodeMethodCall({"x", {}}),
                       [&replies](const Bytes& bytes) {
                           ++replies;
                           EXPECT_EQ(StandardCodec::decodeEnvelope(bytes).value(), MethodReply(EncodableValue("first")));
                       });
    runner.runUntilIdle();
    EXPECT_EQ(replies, 1);
}

TEST_F(MessengerTest, DeliveryNeverReentersTheSender) {
    MethodChannel channel(hub.hostSide(), "quorix/test");
    bool handlerRan = false;
    channel.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
        handlerRan = true;
        result->success(1);
    });
    auto reply = callFromApp("quorix/test", "x");
    // Nothing runs inside send(): not the handler, not the reply.
    EXPECT_FALSE(handlerRan);
    EXPECT_FALSE(reply->has_value());

    // The handler runs in one turn of the loop and its reply in a later one.
    runner.post([&] {
        // Tasks run in the order they were posted: the call first, then this check, then the
        // reply, which the handler posted only while the call was being delivered. Here the
        // handler has therefore run and the reply is still waiting.
        EXPECT_TRUE(handlerRan);
        EXPECT_FALSE(reply->has_value());
    });
    runner.runUntilIdle();
    EXPECT_TRUE(reply->has_value());
}

TEST_F(MessengerTest, RemovedHandlerAndDestroyedChannelStopAnswering) {
    auto channel = std::make_unique<MethodChannel>(hub.hostSide(), "quorix/test");
    channel->setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
    // Destroying the channel takes its handler off the hub, so the call below is answered like one
    // to an unknown name.
    channel.reset();
    auto reply = callFromApp("quorix/test", "x");
    runner.runUntilIdle();
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(**reply));
}

TEST_F(MessengerTest, DeliveriesQueuedWhenTheHubDiesAreDropped) {
    // A runner and hub of its own, because the test destroys the hub while the runner lives on.
    auto localRunner = std::make_unique<ManualTaskRunner>();
    auto localHub = std::make_unique<MessengerHub>(*localRunner);
    bool replied = false;
    localHub->appSide().send("quorix/test", StandardCodec::encodeMethodCall({"x", {}}),
                             [&replied](const Bytes&) { replied = true; });
    localHub.reset();
    // The queued delivery is still in the runner and comes up now, after its hub is gone. It must
    // do nothing, so a raw sender sees no reply at all.
    localRunner->runUntilIdle();
    EXPECT_FALSE(replied);
}

TEST_F(MessengerTest, NativeSideCanCallTheApplication) {
    // The reverse direction: the application registers a raw handler and does the decoding and
    // encoding itself, while the native side uses a MethodChannel to call it.
    hub.appSide().setMessageHandler("quorix/app", [](const Bytes& message, BinaryReply reply) {
        const auto call = StandardCodec::decodeMethodCall(message);
        reply(StandardCodec::encodeSuccessEnvelope(EncodableValue("echo:" + call.value().method)));
    });
    MethodChannel channel(hub.hostSide(), "quorix/app");
    std::optional<MethodReply> got;
    channel.invokeMethod("ping", {}, [&got](const MethodReply& reply) { got = reply; });
    runner.runUntilIdle();
    // Comparing the optional itself also fails when no reply came, so no separate check is needed.
    EXPECT_EQ(got, MethodReply(EncodableValue("echo:ping")));
}

TEST_F(MessengerTest, MalformedCallGetsAnErrorReply) {
    MethodChannel channel(hub.hostSide(), "quorix/test");
    bool handlerRan = false;
    channel.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult>) { handlerRan = true; });
    std::optional<MethodReply> got;
    // These bytes do not decode as a method call, so the channel answers by itself and the handler
    // is not entered.
    hub.appSide().send("quorix/test", Bytes{7, 9, 'x'},
                       [&got](const Bytes& bytes) { got = StandardCodec::decodeEnvelope(bytes).value(); });
    runner.runUntilIdle();
    EXPECT_FALSE(handlerRan);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<MethodError>(*got).code, "malformed_call");
}

// Keeps the native end of one event stream for the tests. The collector is registered before any
// listen, so "current", pushed while listening starts, is the first event each accepted listener
// sees.
class EventChannelTest : public MessengerTest {
protected:
    void SetUp() override {
        collectEvents("quorix/events");
        channel.setStreamHandler(StreamHandler{
            [this](const EncodableValue&, std::unique_ptr<EventSink> newSink) -> std::optional<MethodError> {
                // The move comes first, so the push has to go through the member; newSink is empty
                // by then. The assignment also destroys a previous sink still kept here.
                sink = std::move(newSink);
                sink->success("current");
                return std::nullopt;
            },
            [this](const EncodableValue&) -> std::optional<MethodError> {
                ++cancels;
                return std::nullopt;
            }});
    }

    // Built on the hub inherited from the base fixture, which is destroyed after the members of
    // this class.
    EventChannel channel{hub.hostSide(), "quorix/events"};
    std::unique_ptr<EventSink> sink;
    int cancels = 0;
};

TEST_F(EventChannelTest, ListenEventsCancelThenSilence) {
    auto listened = callFromApp("quorix/events", "listen");
    runner.runUntilIdle();
    // The reply to "listen" is an empty success and travels apart from the events, so "current"
    // does not show up in it.
    EXPECT_EQ(**listened, MethodReply(EncodableValue()));
    ASSERT_TRUE(sink);

    sink->success("connecting");
    sink->error("boom", "went wrong");
    runner.runUntilIdle();

    auto cancelled = callFromApp("quorix/events", "cancel");
    runner.runUntilIdle();
    EXPECT_EQ(**cancelled, MethodReply(EncodableValue()));
    EXPECT_EQ(cancels, 1);
    // The test still owns the sink object after the cancel; it has merely stopped delivering.
    EXPECT_FALSE(sink->isActive());

    sink->success("connected");  // after cancel: dropped
    runner.runUntilIdle();

    const std::vector<MethodReply> expected{EncodableValue("current"), EncodableValue("connecting"),
                                            MethodError{"boom", "went wrong", {}}};
    EXPECT_EQ(events, expected);
}

TEST_F(EventChannelTest, NewListenerReplacesTheOldSink) {
    callFromApp("quorix/events", "listen");
    runner.runUntilIdle();
    auto* first = sink.get();
    // Moved out so that the second listen does not destroy it. It can then still be asked whether
    // it is active, and the new sink cannot land at the same address, which the pointer comparison
    // below depends on.
    auto firstSink = std::move(sink);
    callFromApp("quorix/events", "listen");
    runner.runUntilIdle();
    EXPECT_NE(sink.get(), first);
    EXPECT_FALSE(firstSink->isActive());
    EXPECT_TRUE(sink->isActive());
    // The application sent no "cancel": replacing the listener ran the cancel handler once for the
    // old stream.
    EXPECT_EQ(cancels, 1);
}

TEST_F(EventChannelTest, EndOfStreamIsAnEmptyMessage) {
    callFromApp("quorix/events", "listen");
    runner.runUntilIdle();
    sink->endOfStream();
    sink->success("after end");
    runner.runUntilIdle();
    EXPECT_TRUE(ended);
    // Just "current" from the listen handler; the push after the end was dropped.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(EventChannelTest, RefusedListenIsAnErrorReply) {
    // Replaces the handler from SetUp(), so no sink is stored and no "current" is pushed.
    channel.setStreamHandler(StreamHandler{
        [](const EncodableValue&, std::unique_ptr<EventSink>) -> std::optional<MethodError> {
            return MethodError{"busy", "not now", {}};
        },
        {}});
    auto listened = callFromApp("quorix/events", "listen");
    runner.runUntilIdle();
    // The error returned by the listen handler becomes the reply to the "listen" call, not an
    // event on the stream.
    EXPECT_EQ(**listened, MethodReply(MethodError{"busy", "not now", {}}));
}

}  // namespace
