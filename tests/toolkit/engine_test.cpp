#include "toolkit/engine.h"
#include "tests/support/build_tree_path.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix::toolkit;

class EngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsTheApplicationLibraryAndRunsItsEntryPoint() {
        QString error;
        auto engine = Engine::create(StartData{QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_APP_DATA_DIR)), {"quorix://verified?x=1"}}, &error);
        QVERIFY2(engine, qPrintable(error));
        QVERIFY2(engine->run(&error), qPrintable(error));

        QQuickItem* root = engine->view().rootObject();
        QVERIFY(root);
        QCOMPARE(root->objectName(), QStringLiteral("quorix-root"));
        QCOMPARE(engine->entrypointArguments(), std::vector<std::string>{"quorix://verified?x=1"});
    }

    void nextFrameCallbackRunsOnceAfterAFrame() {
        QString error;
        auto engine = Engine::create(StartData{QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_APP_DATA_DIR)), {}}, &error);
        QVERIFY(engine && engine->run(&error));
        int frames = 0;
        engine->setNextFrameCallback([&frames] { ++frames; });
        engine->view().resize(400, 300);
        engine->view().show();
        QTRY_COMPARE(frames, 1);
        // A second callback, set after the first ran, as the marker: once it
        // has run, a later frame has been drawn, and the first callback
        // (connected ahead of it) has had its chance to run again.
        int laterFrames = 0;
        engine->setNextFrameCallback([&laterFrames] { ++laterFrames; });
        engine->view().update();
        QTRY_COMPARE(laterFrames, 1);
        QCOMPARE(frames, 1);
    }

    // Work queued for after the first frame waits for it, then runs once,
    // after the frame's own callback; work queued later runs at once.
    void workAfterTheFirstFrameWaitsForIt() {
        QString error;
        auto engine = Engine::create(StartData{QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_APP_DATA_DIR)), {}}, &error);
        QVERIFY(engine && engine->run(&error));
        int frames = 0;
        int framesWhenRun = -1;
        int runs = 0;
        engine->setNextFrameCallback([&frames] { ++frames; });
        engine->afterFirstFrame([&] {
            framesWhenRun = frames;
            ++runs;
        });
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);

        engine->view().resize(400, 300);
        engine->view().show();
        QTRY_COMPARE(runs, 1);
        QCOMPARE(framesWhenRun, 1);
        bool later = false;
        engine->afterFirstFrame([&later] { later = true; });
        QTRY_VERIFY(later);
        engine->view().update();
        QTest::qWait(100);
        QCOMPARE(runs, 1);
    }

    // A window that is never shown draws no frame: the work runs anyway.
    void workAfterTheFirstFrameRunsForAHiddenWindow() {
        QString error;
        auto engine = Engine::create(StartData{QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_APP_DATA_DIR)), {}}, &error);
        QVERIFY(engine && engine->run(&error));
        bool ran = false;
        engine->afterFirstFrame([&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
        QVERIFY(!engine->view().isVisible());
    }

    void missingLibraryIsReported() {
        QTemporaryDir empty;
        QString error;
        auto engine = Engine::create(StartData{empty.path(), {}}, &error);
        QVERIFY(!engine);
        QVERIFY(error.contains(QStringLiteral("cannot load the application library")));
    }

    void libraryWithoutEntryPointIsReported() {
        // Any shared library lacking the entry point will do: use Qt's own.
        QTemporaryDir dir;
        const QString qtCore = QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6");
        if (!QFile::exists(qtCore)) QSKIP("Qt core library not at its Debian path");
        QVERIFY(QFile::link(qtCore, dir.filePath(Engine::applicationLibraryFileName())));
        QString error;
        QVERIFY(!Engine::create(StartData{dir.path(), {}}, &error));
        QCOMPARE(error, QStringLiteral("the application library has no entry point"));
    }
};

QTEST_MAIN(EngineTest)
#include "engine_test.moc"
