#include "url_scheme_handlers.h"

#include "url_scheme_registry_win32.h"

#include <QDesktopServices>

#include <utility>

namespace quorix::host {

void findUrlSchemeHandler(const QString& scheme, QObject* context, std::function<void(bool registered)> done) {
    // A few registry reads: quick enough for this thread. The answer still
    // comes later, as it does on Linux.
    const bool registered = isUrlSchemeName(scheme) && isUrlSchemeRegistered(scheme.toStdString());
    QMetaObject::invokeMethod(
        context, [done = std::move(done), registered] { done(registered); }, Qt::QueuedConnection);
}

void openWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened)> done) {
    // ShellExecute answers at once whether a program took the address, and
    // prints nothing.
    const bool opened = QDesktopServices::openUrl(url);
    QMetaObject::invokeMethod(
        context, [done = std::move(done), opened] { done(opened); }, Qt::QueuedConnection);
}

}  // namespace quorix::host
