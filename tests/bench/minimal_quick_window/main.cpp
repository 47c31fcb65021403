// One Qt Quick window and nothing else, the yardstick for the client's
// start-up, memory and idle CPU. It reports its first frame through the
// same log call as the client's main window, so a QT_MESSAGE_PATTERN with a
// timestamp gives both programs' first-frame times on one clock.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickView>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcWindow, "minimal.window")
}

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QQuickView view;
    view.setTitle(QStringLiteral("Minimal Qt Quick window"));
    // The client's window size, so both draw the same number of pixels.
    view.setGeometry(10, 10, 1100, 760);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/minimal_quick_window/Main.qml")));
    if (view.status() != QQuickView::Ready) return 1;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [] { qCInfo(lcWindow) << "first frame shown"; },
                     Qt::SingleShotConnection);
    view.show();
    return application.exec();
}
