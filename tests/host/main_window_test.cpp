// Runs the real program as a separate process, offscreen.
#include <QDir>
#include "tests/support/build_tree_path.h"
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "../support/child_sanitizer_logs.h"

#include <csignal>
#include <set>

// Starts the built program as a child process and judges it from outside, by its exit code and,
// where the reason matters, by the text it prints. The cases are a normal start ended by SIGTERM,
// a start with libraries missing, malformed helper arguments, and helper mode for a process that
// has ended. Each run of the program takes its environment from offscreen(), which directs
// sanitizer reports into a folder shared by the whole class. Qt Test calls cleanup() after each
// test function and each data row, so a run that passed its own checks still fails if it left a
// report.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // A private runtime folder (0700) of its own, so the program's
    // single-instance lock never meets another instance of this user.
    QTemporaryDir _runtimeDirectory;
    // Each run of the program writes its sanitizer reports here.
    QTemporaryDir _sanitizerLogs;
    // Lives as long as the report folder: Qt Test runs all tests on one object, and nothing here
    // empties the folder between them.
    std::set<std::filesystem::path> _reportsSeen;

    // Builds on the inherited environment, so variables such as PATH survive; insert() replaces an
    // inherited value of the same name.
    QProcessEnvironment offscreen() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] :
             quorix::testing::SanitizerLogEnvironment(_sanitizerLogs.filePath(QStringLiteral("program")).toStdString())) {
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtimeDirectory.path());
        return environment;
    }

private Q_SLOTS:
    void cleanup() {
        // Every test waits for its programs to end.
        const std::string reports =
            quorix::testing::SanitizerReportsInFolder(_sanitizerLogs.path().toStdString(), &_reportsSeen);
        QVERIFY2(reports.empty(), reports.c_str());
    }

    void showsTheFirstFrameAndQuitsCleanlyOnRequest() {
        QProcess program;
        program.setProcessEnvironment(offscreen());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_PROGRAM)), {});
        QVERIFY(program.waitForStarted());
        QByteArray output;
        // The expression is evaluated again on each poll. readAll() drains the buffer, so the
        // pieces are gathered in output; otherwise a message split over two reads would never
        // match.
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("first frame shown"), 20000);

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        // A process killed by SIGTERM's default action counts as CrashExit, so this passes only if
        // the program handles the signal and exits by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The program copied alone, or with its window library but without the
    // application library: either start ends with 1 and says why.
    void missingLibraryExitsWithOne_data() {
        QTest::addColumn<bool>("withWindowLibrary");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("window library missing") << false << QByteArray("cannot start the window");
        QTest::newRow("application library missing") << true << QByteArray("cannot load the application library");
    }

    void missingLibraryExitsWithOne() {
        QFETCH(bool, withWindowLibrary);
        QFETCH(QByteArray, reason);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("QuorixVezuziVizidu"));
        QVERIFY(QFile::copy(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_PROGRAM)), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        // Created for both rows, since QFile::copy() makes no parent folders; the first row leaves
        // it empty.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("data")));
        if (withWindowLibrary) {
            QVERIFY(QFile::copy(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_WINDOW_LIBRARY)),
                                dir.filePath(QStringLiteral("data/libquorix_window.so"))));
        }

        QProcess program;
        program.setProcessEnvironment(offscreen());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(copy, {});
        // Also returns false if the copy could not be started, so no separate waitForStarted() is
        // needed. Output that arrives while waiting stays buffered for readAll() below.
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 1);
        const QByteArray output = program.readAll();
        QVERIFY2(output.contains(reason), output.constData());
    }

    void malformedHelperCommandLinesExitWithOne() {
        // In order: zero, empty, trailing letter, negative, and a number above 2147483647, the
        // 32-bit signed maximum.
        const QStringList processIds{QStringLiteral("0"), QString(), QStringLiteral("12x"),
                                     QStringLiteral("-5"), QStringLiteral("99999999999")};
        for (const auto& processId : processIds) {
            QProcess program;
            program.setProcessEnvironment(offscreen());
            program.start(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_PROGRAM)),
                          {QStringLiteral("--vpn-helper"), QStringLiteral("quorix-vpn-0"), processId});
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitCode(), 1);
        }
    }

    void helperModeRunsTheHelper() {
        // The UI process named on the command line is already gone: the
        // helper gives up at once with its own exit code, not the entry's 1.
        QProcess finished;
        finished.start(QStringLiteral("true"), {});
        QVERIFY(finished.waitForStarted(5000));
        // Read between start and finish, because processId() returns 0 once QProcess has seen the
        // process end. The wait that follows also reaps the process; unreaped, it would still hold
        // its id.
        const QString goneProcessId = QString::number(finished.processId());
        QVERIFY(finished.waitForFinished(5000));

        QProcess helper;
        helper.setProcessEnvironment(offscreen());
        helper.start(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_PROGRAM)),
                     {QStringLiteral("--vpn-helper"), QStringLiteral("quorix-vpn-00000000000000000000000000000000"),
                      goneProcessId});
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitCode(), 10);
    }
};

// Creates a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(MainWindowTest)
#include "main_window_test.moc"
