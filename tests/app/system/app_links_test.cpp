// Verified-address links: the strict check of every text, and the
// controller's order of listening, asking for the start link and handing
// links to a handler that may be set late, against a scripted native side
// on the real messenger.
#include "app_links.h"

#include "tests/support/await_task.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <build_settings.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

using quorix::testing::awaitTask;
namespace toolkit = quorix::toolkit;

namespace {

QString servicePage(const QString& rest) {
    return QStringLiteral("https://") + QString::fromUtf8(quorix::build_settings::serviceHost.data()) + rest;
}

// The program's side of the two link channels, scripted by the test.
class ScriptedLinkHost {
public:
    // Both handlers are set here, so they stand before a controller on `appSide()` makes its first
    // call. They capture `this`, which ties them to this object's address and lifetime.
    ScriptedLinkHost() : _methods(_hub.hostSide(), "quorix/app_links"), _events(_hub.hostSide(), "quorix/app_link_events") {
        _methods.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            // Recorded before the decision to answer, so a refused call shows up in `calls` too.
            calls.push_back(call.method);
            // `answers` switches off only this method channel. The event channel below still
            // accepts a listener, which is what lets links arrive after a "not implemented" reply.
            if (!answers || call.method != "getInitialLink") {
                result->notImplemented();
                return;
            }
            // The start link is given once, then null.
            if (startLink) {
                result->success(*startLink);
                startLink.reset();
            } else {
                result->success();
            }
        });
        toolkit::StreamHandler handler;
        handler.onListen = [this](const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> sink)
            -> std::optional<toolkit::MethodError> {
            // Goes into the same list as the method calls, so a test can check the order across
            // the two channels.
            calls.push_back("listen");
            // A later listen replaces the sink, so events then go out through the newest one only.
            _sink = std::move(sink);
            return std::nullopt;
        };
        handler.onCancel = [this](const toolkit::EncodableValue&) -> std::optional<toolkit::MethodError> {
            calls.push_back("cancel");
            _sink.reset();
            return std::nullopt;
        };
        _events.setStreamHandler(std::move(handler));
    }

    toolkit::BinaryMessenger& appSide() { return _hub.appSide(); }
    // An event without a listener is dropped, not queued. The 20 ms wait runs the event loop so
    // that delivery to the application side can happen before the caller checks the outcome.
    void send(const toolkit::EncodableValue& event) {
        if (_sink) _sink->success(event);
        QTest::qWait(20);
    }
    void sendError() {
        if (_sink) _sink->error("bad_event", "not a link");
        QTest::qWait(20);
    }

    bool answers = true;
    // Has to be set before the controller asks "getInitialLink"; the first answer empties it.
    std::optional<std::string> startLink;
    std::vector<std::string> calls;

private:
    // The order of these members matters: the hub is built on the runner, and the channels on the
    // hub's host side. Destruction runs the other way, so the sink and the channels go while the
    // hub and the runner still exist.
    toolkit::QtTaskRunner _runner;
    toolkit::MessengerHub _hub{_runner};
    toolkit::MethodChannel _methods;
    toolkit::EventChannel _events;
    std::unique_ptr<toolkit::EventSink> _sink;
};

}  // namespace

// The table checks `VerifiedAppLink::parse` on its own. The other slots run a controller against a
// `ScriptedLinkHost`, each with a new host, so recorded calls and the start link are not shared
// between them.
class AppLinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs `linksAreCheckedStrictly` once for each row; the column names have to match the
    // names given to QFETCH there.
    void linksAreCheckedStrictly_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        // Eight characters, the shortest code accepted, with each permitted kind in it: upper
        // case, lower case, digit, underscore and hyphen.
        const QString code8 = QStringLiteral("Ab3_-xY9");
        // 5 characters repeated 25 times are 125, and "xyz" makes 128, the longest code accepted.
        // The 129-character row adds one "Z" to it.
        const QString code128 = QString(QStringLiteral("aB3_-")).repeated(25) + QStringLiteral("xyz");
        QTest::newRow("bare app link") << "quorix://verified" << true;
        QTest::newRow("app link with slash and status") << "quorix://verified/?status=email_verified" << true;
        QTest::newRow("app link with code") << "quorix://verified?status=email_verified&code=" + code8 << true;
        QTest::newRow("upper-case scheme and host") << "QUORIX://VERIFIED" << true;
        QTest::newRow("longer path") << "quorix://verified/x" << false;
        QTest::newRow("other host") << "quorix://confirmed" << false;
        QTest::newRow("7-character code") << "quorix://verified?code=Ab3_-xY" << false;
        QTest::newRow("128-character code") << "quorix://verified?status=email_verified&code=" + code128 << true;
        QTest::newRow("129-character code") << "quorix://verified?code=" + code128 + "Z" << false;
        QTest::newRow("code with a dot") << "quorix://verified?code=Ab3_-xY9." << false;
        QTest::newRow("other status") << "quorix://verified?status=pending" << false;
        QTest::newRow("third query key") << "quorix://verified?status=email_verified&utm_source=mail" << false;
        QTest::newRow("key without value") << "quorix://verified?status" << false;
        // With the two values swapped the last one would be "x", which is not an accepted status.
        QTest::newRow("repeated key, last counts") << "quorix://verified?status=x&status=email_verified" << true;
        // "%61" is "a", so the key reads "status" once decoded. Keys are therefore compared after
        // decoding, not as raw text.
        QTest::newRow("form-decoded key") << "quorix://verified?st%61tus=email_verified" << true;
        QTest::newRow("fragment") << "quorix://verified#top" << false;
        QTest::newRow("empty fragment") << "quorix://verified#" << true;
        QTest::newRow("user info") << "quorix://me@verified" << false;
        QTest::newRow("port on app link") << "quorix://verified:1" << false;
        QTest::newRow("service page") << servicePage("/app/android/verified?status=email_verified&code=" + code8) << true;
        // 443 is the default port of https, so writing it out names the same origin; 8443 names
        // another one.
        QTest::newRow("service page, port 443") << servicePage(":443/app/android/verified") << true;
        QTest::newRow("service page, port 8443") << servicePage(":8443/app/android/verified") << false;
        QTest::newRow("service page over http")
            << "http://" + QString::fromUtf8(quorix::build_settings::serviceHost.data()) + "/app/android/verified"
            << false;
        // The path of the service page is compared whole, trailing slash included, while the app
        // link form accepts a single "/" after its host.
        QTest::newRow("other page") << servicePage("/app/android/verified/") << false;
        QTest::newRow("foreign host") << "https://example.com/app/android/verified" << false;
        QTest::newRow("not a link") << "verified" << false;
        QTest::newRow("blank") << "" << false;
    }
    void linksAreCheckedStrictly() {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        const auto parsed = VerifiedAppLink::parse(link);
        QCOMPARE(parsed.has_value(), accepted);
        // An accepted link goes on to its handler as it came.
        if (parsed) QCOMPARE(parsed->text, link);
        // Does not depend on the row: an absent text is refused just as the blank one is.
        QVERIFY(!VerifiedAppLink::parse(std::nullopt));
    }

    // Two good links, the start link and one event, arrive while no handler is set, yet only one
    // delivery follows. The controller thus keeps a single pending link, not a queue. This test
    // does not check which of the two it keeps.
    void linksBeforeTheHandlerAreDeliveredOnce() {
        ScriptedLinkHost host;
        host.startLink = "quorix://verified?status=email_verified";
        AppLinkController controller(std::make_unique<NativeAppLinkSource>(host.appSide()));
        awaitTask(controller.initialize());
        // Listening comes before the question, so no link falls between.
        QCOMPARE(host.calls, (std::vector<std::string>{"listen", "getInitialLink"}));
        host.send(std::string("quorix://verified"));
        host.send(std::string("quorix://verified?utm=1"));  // ignored
        host.send(std::int64_t{7});                          // not text: ignored
        host.sendError();                                    // ignored
        QVERIFY(controller.hasPendingLink());

        int delivered = 0;
        // The pending link is handed over inside `setHandler` itself: the count is checked right
        // after, without a turn of the event loop.
        controller.setHandler([&delivered](const VerifiedAppLink&) { ++delivered; });
        QCOMPARE(delivered, 1);
        QVERIFY(!controller.hasPendingLink());
        // The first handler has used up the pending link, so a replacement gets nothing until a
        // new event comes.
        controller.setHandler([&delivered](const VerifiedAppLink&) { ++delivered; });
        QCOMPARE(delivered, 1);
        host.send(std::string("quorix://verified"));
        QCOMPARE(delivered, 2);

        // The start link is read once; a second controller finds none.
        AppLinkController second(std::make_unique<NativeAppLinkSource>(host.appSide()));
        // This host has already given its start link and now answers with no value, which the
        // controller must take as "no link" and not as an error.
        awaitTask(second.initialize());
        QVERIFY(!second.hasPendingLink());

        // The handler holds a reference to `delivered`, which is declared after the controller and
        // so destroyed before it. Clearing the handler first leaves no call that could reach the
        // dead counter.
        controller.setHandler({});
        controller.dispose();
        host.send(std::string("quorix://verified"));
        QCOMPARE(delivered, 2);
    }

    void aNativeSideWithoutTheMethodLeavesLinksOff() {
        ScriptedLinkHost host;
        host.answers = false;
        AppLinkController controller(std::make_unique<NativeAppLinkSource>(host.appSide()));
        // The "not implemented" reply must not escape as an exception: `initialize` finishes and
        // simply leaves nothing pending.
        awaitTask(controller.initialize());
        QVERIFY(!controller.hasPendingLink());
        // Later links still arrive.
        host.send(std::string("quorix://verified"));
        QVERIFY(controller.hasPendingLink());
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop that the waits and
// the channels need without requiring a display.
QTEST_GUILESS_MAIN(AppLinksTest)
#include "app_links_test.moc"
