#include "qt_view_controller.h"

#include <QLoggingCategory>
#include <QQuickView>

namespace quorix::host::win32 {
namespace {
Q_LOGGING_CATEGORY(lcView, "quorix.window")

// What a view window must not have once it lives inside the main window.
constexpr LONG_PTR kTopLevelStyles =
    WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
}  // namespace

QtViewController::QtViewController(std::unique_ptr<toolkit::Engine> engine) : _engine(std::move(engine)) {}

QtViewController::~QtViewController() = default;

std::unique_ptr<ViewController> QtViewController::Create(int width, int height, const StartData& startData) {
    toolkit::StartData engineStart{QString::fromStdWString(startData.dataDirectory.wstring()),
                                   startData.entrypointArguments};
    QString error;
    auto engine = toolkit::Engine::create(std::move(engineStart), &error);
    if (!engine) {
        qCCritical(lcView).noquote() << error;
        return nullptr;
    }
    QQuickView& view = engine->view();
    view.setFlags(Qt::FramelessWindowHint);
    // The page background of the theme, so nothing lighter ever flashes.
    view.setColor(QColor(0xFF0D111B));
    // The client area comes in physical pixels; Qt sizes in logical ones.
    const qreal ratio = view.devicePixelRatio() > 0 ? view.devicePixelRatio() : 1.0;
    view.resize(qRound(width / ratio), qRound(height / ratio));
    // Channel deliveries are queued on the event loop, so the application
    // may call its channels here: their handlers are in place before the
    // loop runs.
    if (!engine->run(&error)) {
        qCCritical(lcView).noquote() << error;
        return nullptr;
    }

    std::unique_ptr<QtViewController> controller(new QtViewController(std::move(engine)));
    view.create();
    controller->_window = reinterpret_cast<HWND>(view.winId());
    // A child of the main window from now on: the main window adopts it
    // with SetParent and sizes it; Qt follows the native window's size.
    const LONG_PTR style = ::GetWindowLongPtrW(controller->_window, GWL_STYLE);
    ::SetWindowLongPtrW(controller->_window, GWL_STYLE, (style & ~kTopLevelStyles) | WS_CHILD | WS_CLIPCHILDREN);
    return controller;
}

void QtViewController::setNextFrameCallback(std::function<void()> callback) {
    QQuickView& view = _engine->view();
    // Adopted by now: shown, it is visible only inside the main window.
    if (!view.isVisible()) view.show();
    auto fired = std::make_shared<bool>(false);
    auto once = [fired, callback = std::move(callback)] {
        if (*fired) return;
        *fired = true;
        callback();
    };
    // The main window is shown (cloaked) by now, so the view is exposed and
    // draws; the main window has its own fallback should no frame come.
    _engine->setNextFrameCallback(std::move(once));
}

void QtViewController::forceRedraw() { _engine->view().update(); }

}  // namespace quorix::host::win32
