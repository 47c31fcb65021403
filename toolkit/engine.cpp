#include "engine.h"

#include <QDir>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTimer>

#include <utility>

namespace quorix::toolkit {
namespace {
Q_LOGGING_CATEGORY(lcEngine, "quorix.engine")

// How long work waits for the first frame of a window that may never draw
// one (started hidden, or on a display that does not expose it).
constexpr int kFirstFrameWaitMs = 1'000;
}

QString Engine::applicationLibraryFileName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("app.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libapp.dylib");
#else
    return QStringLiteral("libapp.so");
#endif
}

std::unique_ptr<Engine> Engine::create(StartData startData, QString* error) {
    const QString path = QDir(startData.dataDirectory).absoluteFilePath(applicationLibraryFileName());
    // The library stays loaded for the life of the process: its code backs
    // QML types and objects that may outlive this engine during shutdown.
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        if (error) *error = QStringLiteral("cannot load the application library: ") + library.errorString();
        return nullptr;
    }
    auto entryPoint = reinterpret_cast<AppEntryPoint>(library.resolve(kAppEntryPointName));
    if (entryPoint == nullptr) {
        if (error) *error = QStringLiteral("the application library has no entry point");
        return nullptr;
    }
    return std::unique_ptr<Engine>(new Engine(std::move(startData), entryPoint));
}

Engine::Engine(StartData startData, AppEntryPoint entryPoint)
    : _startData(std::move(startData)),
      _entryPoint(entryPoint),
      _registrar(std::make_unique<PluginRegistrar>(_hub.hostSide())),
      _qmlEngine(std::make_unique<QQmlEngine>()) {
    // Where modules compiled into the application library live.
    _qmlEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    _view = std::make_unique<QQuickView>(_qmlEngine.get(), nullptr);
    _view->setResizeMode(QQuickView::SizeRootObjectToView);

    // After the frame, not inside its signal: the tasks may take a while
    // (the keychain, TLS), and the frame is already on screen by then.
    const auto runTasksAfterFirstFrame = [this] {
        if (_firstFrameShown) return;
        _firstFrameShown = true;
        QTimer::singleShot(0, _view.get(), [this] {
            auto tasks = std::exchange(_afterFirstFrame, {});
            for (auto& task : tasks) task();
        });
    };
    QObject::connect(_view.get(), &QQuickWindow::frameSwapped, _view.get(), runTasksAfterFirstFrame,
                     Qt::SingleShotConnection);
    // Counted from the loop's first turn: building the first screen, before
    // it, may take a while in a slow build.
    QTimer::singleShot(0, _view.get(), [this, runTasksAfterFirstFrame] {
        QTimer::singleShot(kFirstFrameWaitMs, _view.get(), runTasksAfterFirstFrame);
    });
}

void Engine::afterFirstFrame(std::function<void()> task) {
    if (!task) return;
    if (!_firstFrameShown) {
        _afterFirstFrame.push_back(std::move(task));
        return;
    }
    QTimer::singleShot(0, _view.get(), std::move(task));
}

Engine::~Engine() {
    // The view's items belong to the QML engine; the plug-ins' channels to
    // the messenger. Tear down in that order.
    _view.reset();
    _qmlEngine.reset();
    _registrar.reset();
}

bool Engine::run(QString* error) {
    const int status = _entryPoint(this);
    if (status != 0) {
        if (error) *error = QStringLiteral("the application entry point failed with %1").arg(status);
        return false;
    }
    if (!_rootShown) {
        if (error) *error = QStringLiteral("the application did not provide a root");
        return false;
    }
    return true;
}

bool Engine::runApp(const QUrl& component, const QVariantMap& initialProperties) {
    _view->setInitialProperties(initialProperties);
    _view->setSource(component);
    if (_view->status() != QQuickView::Ready || _view->rootObject() == nullptr) {
        for (const auto& qmlError : _view->errors()) qCWarning(lcEngine).noquote() << qmlError.toString();
        return false;
    }
    _rootShown = true;
    return true;
}

void Engine::setNextFrameCallback(std::function<void()> callback) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(_view.get(), &QQuickWindow::frameSwapped, _view.get(),
                                   [connection, callback = std::move(callback)] {
                                       QObject::disconnect(*connection);
                                       callback();
                                   });
    _view->update();
}

void Engine::reloadSystemFonts() { _view->update(); }

}  // namespace quorix::toolkit
