/*
 * Checks the coroutine calls and subscriptions the application side offers, with messages carried
 * by the Qt event loop. Calls leave through the hub's app side, the fixture's host-side method
 * channel answers them by method name, and awaitTask turns the loop until the coroutine returns or
 * throws. Event tests build their own host-side event channel on the same hub. Nothing is
 * delivered unless the loop runs, so the tests rely on which steps have a loop turn between them
 * and which do not.
 */
#include "toolkit/app_channels.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"
#include "support/await_task.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace quorix::toolkit;

class AppChannelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before each test function and each data row, so no held result or queued
    // message carries over. The hub is built on the runner and the channel on the hub, which fixes
    // this order.
    void init() {
        _runner = std::make_unique<QtTaskRunner>();
        _hub = std::make_unique<MessengerHub>(*_runner);
        _native = std::make_unique<MethodChannel>(_hub->hostSide(), "quorix/test");
        _native->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == "echo") {
                result->success(call.arguments);
            } else if (call.method == "drop") {
                // Returns without answering: the result goes away unanswered.
            } else if (call.method == "hold") {
                // Moving the result out of the handler keeps the call open after the handler
                // returns; it stays pending until a test clears the vector.
                _held.push_back(std::move(result));
            } else if (call.method == "fail") {
                result->error("runtime_io_error", "Windows VPN startup failed.", EncodableMap{{"n", 1}});
            } else {
                result->notImplemented();
            }
        });
    }

    // Takes things down in the reverse of init(), so nothing outlives what it was built on. A test
    // may already have reset some of these; resetting an empty pointer does nothing.
    void cleanup() {
        _held.clear();
        _native.reset();
        _hub.reset();
        _runner.reset();
    }

    void successValueIsReturned() {
        AppMethodChannel channel(_hub->appSide(), "quorix/test");
        const EncodableValue argument(EncodableMap{{"config", "{\"a\":1}"}});
        const auto result = quorix::testing::awaitTask(channel.invokeMethod("echo", argument));
        QCOMPARE(result, argument);
    }

    void errorReplyThrowsPlatformException() {
        AppMethodChannel channel(_hub->appSide(), "quorix/test");
        try {
            quorix::testing::awaitTask(channel.invokeMethod("fail"));
            QFAIL("expected an exception");
        } catch (const PlatformException& error) {
            QCOMPARE(error.code(), std::string("runtime_io_error"));
            QCOMPARE(error.message(), std::string("Windows VPN startup failed."));
            QCOMPARE(error.details(), EncodableValue(EncodableMap{{"n", 1}}));
        }
    }

    // Two routes lead to the same exception: the known channel has a handler that answers
    // notImplemented(), while the other name has no handler registered at all.
    void notImplementedAndUnknownChannelThrowMissingPlugin() {
        AppMethodChannel known(_hub->appSide(), "quorix/test");
        AppMethodChannel unknown(_hub->appSide(), "quorix/nobody");
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, quorix::testing::awaitTask(known.invokeMethod("getRuntimeSnapshot")));
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, quorix::testing::awaitTask(unknown.invokeMethod("getState")));
    }

    // However the reply callback goes away unanswered, the caller gets an
    // error instead of waiting for ever.
    void aCallWhoseReplyIsDroppedFails_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("dropped");  // what goes away before the reply
        QTest::newRow("handler returns without answering") << "drop" << "nothing";
        QTest::newRow("held result destroyed") << "hold" << "held";
        QTest::newRow("hub destroyed with the call queued") << "echo" << "hub";
        QTest::newRow("runner destroyed with the call queued") << "echo" << "runner";
    }
    void aCallWhoseReplyIsDroppedFails() {
        QFETCH(QString, method);
        QFETCH(QString, dropped);
        AppMethodChannel channel(_hub->appSide(), "quorix/test");
        // The call is sent here, before anything awaits it. In the hub and runner rows no loop
        // turn follows until the objects are gone, so the message is still queued when they go.
        auto call = channel.invokeMethod(method.toStdString(), EncodableValue("x"));
        if (dropped == QLatin1String("held")) {
            // Turns the loop until the handler has parked the result. Clearing earlier would empty
            // a vector that is still empty, and the call would then be held until awaitTask gives
            // up.
            QTRY_COMPARE(_held.size(), std::size_t{1});
            _held.clear();
        } else if (dropped != QLatin1String("nothing")) {
            _native.reset();
            _hub.reset();
            if (dropped == QLatin1String("runner")) _runner.reset();
        }
        try {
            // A call left hanging ends after 5 seconds in a plain std::runtime_error, which the
            // catch below does not take, so it cannot pass for the expected no_reply.
            quorix::testing::awaitTask(std::move(call), 5000);
            QFAIL("expected an exception");
        } catch (const PlatformException& error) {
            QCOMPARE(error.code(), std::string("no_reply"));
        }
    }

    void overlappingCallsEachGetTheirOwnReply() {
        AppMethodChannel channel(_hub->appSide(), "quorix/test");
        auto first = channel.invokeMethod("echo", EncodableValue("one"));
        auto second = channel.invokeMethod("echo", EncodableValue("two"));
        // Awaited in the opposite order to sending, so a reply matched by arrival instead of by
        // call would give "one" here.
        QCOMPARE(quorix::testing::awaitTask(std::move(second)), EncodableValue("two"));
        QCOMPARE(quorix::testing::awaitTask(std::move(first)), EncodableValue("one"));
    }

    void eventsFlowUntilCancelled() {
        EventChannel native(_hub->hostSide(), "quorix/events");
        std::unique_ptr<EventSink> sink;
        int cancels = 0;
        native.setStreamHandler(StreamHandler{
            [&sink](const EncodableValue&, std::unique_ptr<EventSink> newSink) -> std::optional<MethodError> {
                // Pushed from inside the listen handler, and before the move, because newSink is
                // empty afterwards.
                newSink->success("disconnected");  // current state at once
                sink = std::move(newSink);
                return std::nullopt;
            },
            [&cancels](const EncodableValue&) -> std::optional<MethodError> {
                ++cancels;
                return std::nullopt;
            }});

        AppEventChannel channel(_hub->appSide(), "quorix/events");
        // Declared ahead of the subscription, whose callback refers to it, so it is destroyed
        // after it.
        std::vector<EncodableValue> received;
        auto subscription = channel.listen({[&received](const EncodableValue& v) { received.push_back(v); }, {}, {}});
        QTRY_COMPARE(received.size(), std::size_t{1});
        QVERIFY(sink);

        sink->success("connecting");
        sink->success(EncodableValue(7));
        QTRY_COMPARE(received.size(), std::size_t{3});

        subscription->cancel();
        // No loop turn separates this from cancel(), so the host side can still push while the
        // cancellation is on its way.
        sink->success("connected");  // already on its way? must still not arrive
        QTRY_COMPARE(cancels, 1);
        // A call answered from the host side after the event was sent, as
        // the marker: the event was delivered ahead of its reply.
        AppMethodChannel marker(_hub->appSide(), "quorix/test");
        QCOMPARE(quorix::testing::awaitTask(marker.invokeMethod("echo", EncodableValue("marker"))),
                 EncodableValue("marker"));
        // One value from the listen handler and two from the sink; a late "connected" would be a
        // fourth.
        QCOMPARE(received, (std::vector<EncodableValue>{"disconnected", "connecting", 7}));
    }

    void destroyingTheSubscriptionCancelsIt() {
        EventChannel native(_hub->hostSide(), "quorix/events");
        int cancels = 0;
        // The handler lets its sink go at once, so the cancel counted below has to come from the
        // subscription's destruction.
        native.setStreamHandler(StreamHandler{
            [](const EncodableValue&, std::unique_ptr<EventSink>) -> std::optional<MethodError> { return std::nullopt; },
            [&cancels](const EncodableValue&) -> std::optional<MethodError> {
                ++cancels;
                return std::nullopt;
            }});
        AppEventChannel channel(_hub->appSide(), "quorix/events");
        {
            auto subscription = channel.listen({});
            // Lets the loop deliver the listen request before the subscription goes out of scope.
            QTest::qWait(10);
        }
        QTRY_COMPARE(cancels, 1);
    }

    void listenWithoutStreamHandlerReportsAnError() {
        AppEventChannel channel(_hub->appSide(), "quorix/no_stream");
        std::string code;
        // The failure arrives later through the error callback, the second of the three; listen()
        // itself returns a subscription as usual.
        auto subscription = channel.listen({{}, [&code](const PlatformException& e) { code = e.code(); }, {}});
        QTRY_COMPARE(code, std::string("missing_plugin"));
    }

private:
    std::unique_ptr<QtTaskRunner> _runner;
    std::unique_ptr<MessengerHub> _hub;
    std::unique_ptr<MethodChannel> _native;
    std::vector<std::unique_ptr<MethodResult>> _held;
};

// Supplies a QCoreApplication without a GUI, which the event loop behind the runner and awaitTask
// needs.
QTEST_GUILESS_MAIN(AppChannelsTest)
#include "app_channels_test.moc"
